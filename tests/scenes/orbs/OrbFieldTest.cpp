// The orb field: seeding, palettes, motion and the sprites of a frame.
#include "scenes/orbs/OrbField.h"
#include "scenes/orbs/OrbsScene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using noctivar::engine::SpriteQuad;
using Orb = OrbField::Orb;

namespace {

OrbField::Config config(int count, float glow = 1.1f, float drift = 1, std::string palette = "aurora") {
  return {count, glow, drift, std::move(palette)};
}

Orb orbAt(float x, float y, float z, float size = 0.1f) { return {{x, y, z}, {0, 0, 0}, {1, 0.5f, 0.25f}, size, 0}; }

} // namespace

TEST(OrbField, SettingsAndTheDrawOrder) {
  SceneSettings s(OrbsScene::descriptor().settings, {{"count", SettingValue::number(12)},
                                                     {"palette", SettingValue::choice("ice")}});
  auto c = OrbField::Config::from(s);
  EXPECT_EQ(c.count, 10) << "snapped to the slider's step of 5 from 10";
  EXPECT_FLOAT_EQ(c.glow, 1.1f);
  EXPECT_EQ(c.palette, "ice");

  // The draws in their fixed order: three phases, then six values per orb.
  OrbField f(config(2, 1.1f, 1, "sunset"), 77);
  SceneRandom r(77);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.phases()[size_t(i)], 6.28f * float(r.unit()));
  const auto& palette = OrbField::Palette::named("sunset");
  for (const Orb& o : f.orbs()) {
    EXPECT_EQ(o.p[0], -1.6f + 3.2f * float(r.unit()));
    EXPECT_EQ(o.p[1], -1 + 2 * float(r.unit()));
    EXPECT_EQ(o.p[2], 0.6f + 3.4f * float(r.unit()));
    EXPECT_EQ(o.color, palette.colors[size_t(r.integer(4))]);
    EXPECT_EQ(o.size, 0.08f + 0.18f * float(r.unit()));
    EXPECT_EQ(o.attractor, int(r.integer(3)));
    EXPECT_EQ(o.v, (OrbField::Vec3{0, 0, 0}));
  }
  EXPECT_EQ(&OrbField::Palette::named("neon"), &OrbField::Palette::named("aurora"));
  EXPECT_FLOAT_EQ(OrbField::Palette::named("candy").background[2], 0.06f);
}

TEST(OrbField, SameSeedSameMotionAndGlowMovesNothing) {
  OrbField a(config(40), 5), b(config(40), 5), bright(config(40, 1.5f), 5);
  for (int i = 0; i < 600; ++i) {
    a.update(1.0 / 60);
    b.update(1.0 / 60);
    bright.update(1.0 / 60);
  }
  EXPECT_NEAR(a.time(), 10, 1e-9);
  for (size_t i = 0; i < a.orbs().size(); ++i) {
    EXPECT_EQ(a.orbs()[i].p, b.orbs()[i].p);
    EXPECT_EQ(a.orbs()[i].p, bright.orbs()[i].p);
  }
  EXPECT_NE(a.orbs()[0].p, OrbField(config(40), 5).orbs()[0].p) << "the orbs moved";
}

TEST(OrbField, SlowDriftMovesFiveTimesSlower) {
  // At drift 0.2 a tick moves by a fifth and the attractors need five times the time to get as far.
  OrbField slow(config(1, 1.1f, 0.2f), 9), fast(config(1, 1.1f, 1), 9);
  slow.setTime(50);
  fast.setTime(10);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(slow.attractor(i)[size_t(k)], fast.attractor(i)[size_t(k)], 1e-6);

  // The orbs follow the same path in a fifth of the speed: drift scales the step, the spring's kick
  // and the damping alike.
  OrbField one(config(0, 1.1f, 0.2f), 9), ref(config(0, 1.1f, 1), 9);
  one.setOrbs({orbAt(1, 0, 2)});
  ref.setOrbs({orbAt(1, 0, 2)});
  one.update(1.0 / 120);
  const auto A = one.attractor(0);
  const float d = 0.2f / 120;
  EXPECT_FLOAT_EQ(one.orbs()[0].v[0], (0.25f * (A[0] - 1) - 0.35f * A[1]) * d * (1 - 0.35f * d));
  for (int i = 0; i < 5 * 240 - 1; ++i) one.update(1.0 / 120);
  for (int i = 0; i < 240; ++i) ref.update(1.0 / 120);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(one.orbs()[0].p[size_t(k)], ref.orbs()[0].p[size_t(k)], 0.01f);
  EXPECT_GT(std::abs(ref.orbs()[0].p[0] - 1), 0.05f) << "it did move";
}

TEST(OrbField, AfterDaysTheAttractorsStillMoveSmoothly) {
  OrbField f(config(0), 3);
  f.setTime(3 * 86400.0);
  auto a = f.attractor(0);
  f.setTime(3 * 86400.0 + 1.0 / 120);
  auto b = f.attractor(0);
  EXPECT_NE(a, b) << "one tick still moves the attractor";
  EXPECT_LT(std::abs(b[0] - a[0]), 0.01f);
}

TEST(OrbField, SpritesFarToNearWithNearAndFarRules) {
  OrbField f(config(0), 1);
  f.setOrbs({orbAt(0, 0, 0.2f), orbAt(0.5f, 0.5f, 2), orbAt(0, 0, 0.5f), orbAt(-0.5f, 0, 2), orbAt(0, 0, 1)});
  std::vector<SpriteQuad> q;
  f.quads(1000, 1000, q);
  ASSERT_EQ(q.size(), 4u) << "z at 0.2 or nearer is not drawn";
  // Farthest first; the two at z = 2 keep their order.
  const float fz = 900;
  // Orb at (0.5, 0.5, 2): s = 1 × 900 × 0.05, centre (0.5·900·0.25 + 500, −0.5·900·0.25 + 500).
  const float s2 = fz * 0.1f / 2;
  EXPECT_FLOAT_EQ(q[0].rect.x, 0.5f * fz * 0.5f / 2 + 500 - s2);
  EXPECT_FLOAT_EQ(q[0].rect.y, -0.5f * fz * 0.5f / 2 + 500 - s2);
  EXPECT_FLOAT_EQ(q[0].rect.z, 2 * s2);
  EXPECT_LT(q[1].rect.x, q[0].rect.x) << "the orb at x −0.5, the second at z 2";
  const float bright2 = std::min((0.65f / (0.4f * 2 + 0.6f) + 0.35f) * 1.1f, 1.0f);
  EXPECT_FLOAT_EQ(q[0].color.w, bright2);
  EXPECT_FLOAT_EQ(q[0].color.x, 1);
  EXPECT_FLOAT_EQ(q[0].color.y, 0.5f);
  // z = 1: full alpha scale, enlarged by the near term 0.2.
  EXPECT_FLOAT_EQ(q[2].rect.z, 2 * (1.5f * 0.2f + 1) * fz * 0.1f);
  EXPECT_FLOAT_EQ(q[2].color.w, std::min((0.65f / 1.0f + 0.35f) * 1.1f, 1.0f));
  // z = 0.5: alpha scale 0.55.
  EXPECT_FLOAT_EQ(q[3].color.w, 0.55f * std::min((0.65f / 0.8f + 0.35f) * 1.1f, 1.0f));
  EXPECT_FLOAT_EQ(q[3].rect.z, 2 * (1.5f * 0.7f + 1) * fz * 0.1f / 0.5f);
  for (const auto& quad : q) EXPECT_EQ(quad.uv, SpriteQuad::fullUV);
  EXPECT_FLOAT_EQ(f.orbs()[0].p[2], 0.2f) << "the model's own order is untouched";
}

TEST(OrbField, OrbsStayOnScreenForAnHourAtEveryDrift) {
  // The swirl must never pump in more than the damping takes out: once it did, every orb spiralled
  // off the screen within half a minute and turned into NaN after ten. The circuits are as wide as
  // the first scatter, so an attractor that comes close to the viewer carries some of its orbs past
  // the edges for a while (six seconds in, the undamped swirl leaves 21 to 57 of 70 drawn inside),
  // but each orb stays within reach of its attractor and 40 % at least stay in view (32 of 70 at the
  // fewest in these runs).
  std::vector<SpriteQuad> q;
  for (float drift : {0.2f, 1.0f, 2.5f})
    for (uint64_t seed : {1u, 5u, 42u}) {
      SCOPED_TRACE(testing::Message() << "drift " << drift << ", seed " << seed);
      OrbField f(config(70, 1.1f, drift), seed);
      for (int minute = 1; minute <= 60; ++minute) {
        for (int i = 0; i < 60 * 60; ++i) f.update(1.0 / 60);
        for (const Orb& o : f.orbs()) {
          for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(std::isfinite(o.p[size_t(k)]) && std::isfinite(o.v[size_t(k)])) << "minute " << minute;
          const auto A = f.attractor(o.attractor);
          ASSERT_LT(std::hypot(o.p[0] - A[0], o.p[1] - A[1], o.p[2] - A[2]), 3.5f) << "minute " << minute;
        }
        f.quads(1280, 720, q);
        int inside = 0;
        for (const SpriteQuad& s : q)
          inside += s.rect.x + s.rect.z > 0 && s.rect.x < 1280 && s.rect.y + s.rect.w > 0 && s.rect.y < 720;
        ASSERT_GE(inside, 28) << "40 % of 70 orbs drawn inside the viewport at minute " << minute;
      }
    }
}

TEST(OrbField, EachAttractorKeepsItsOrbsApartOnWideCircuits) {
  // Long runs once pulled each attractor's orbs into one clump a quarter of a unit across, which the
  // additive glows turn white; the first seconds scatter them over more than a unit.
  for (uint64_t seed : {1u, 2u, 3u}) {
    OrbField f(config(70), seed);
    double warmed = 0;
    for (double warmup : {30.0, 600.0, 3600.0}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", after " << warmup << " s");
      for (; warmed < warmup; warmed += 0.25) f.update(0.25);
      for (int a = 0; a < 3; ++a) {
        const auto A = f.attractor(a);
        double centre[3] = {0, 0, 0}, n = 0, farthest = 0;
        for (const Orb& o : f.orbs())
          if (o.attractor == a) {
            for (int k = 0; k < 3; ++k) centre[k] += o.p[size_t(k)];
            ++n;
            farthest = std::max(farthest, double(std::hypot(o.p[0] - A[0], o.p[1] - A[1], o.p[2] - A[2])));
          }
        double spread = 0;
        for (const Orb& o : f.orbs())
          if (o.attractor == a)
            for (int k = 0; k < 3; ++k) spread += std::pow(o.p[size_t(k)] - centre[k] / n, 2);
        spread = std::sqrt(spread / n);
        EXPECT_GT(spread, 0.6) << "attractor " << a << ": rms distance of its orbs from their centre";
        EXPECT_LT(farthest, 3.5) << "attractor " << a << ": its circuits stay bounded";
      }
    }
  }
}
