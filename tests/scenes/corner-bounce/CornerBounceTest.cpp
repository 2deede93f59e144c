// Corner bounce: the start, bounces and colours, corner hits with confetti, aims, the counter, and
// badges that fit upright, small and very wide screens.
#include "scenes/corner-bounce/CornerBounce.h"
#include "scenes/corner-bounce/CornerBounceScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace noctivar::scenes;
using noctivar::engine::SceneRandom;
using noctivar::engine::SceneSettings;
using noctivar::engine::SettingValue;
using noctivar::engine::SpriteQuad;

namespace {

// Builds a Config with only the suspense choice and the badge height fraction set; every other
// field keeps Config's defaults.
CornerBounce::Config config(std::string suspense = "sometimes", float size = 0.2f) {
  CornerBounce::Config c;
  c.suspense = std::move(suspense);
  c.sizeFraction = size;
  return c;
}

// A model on a 1000 × 500 view with a 2:1 badge of 100 × 50: a travel range of 900 × 450.
CornerBounce model(std::string suspense = "sometimes", uint64_t seed = 1) {
  CornerBounce m(config(std::move(suspense), 0.1f), 2, seed);
  m.setViewport(1000, 500);
  return m;
}

} // namespace

// Each "é" is three bytes, an "e" followed by a two-byte combining acute, so 20 of them make 60
// bytes cut to 18 characters.
TEST(CornerBounce, SettingsCutTheTextToEighteenCharacters) {
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "e\xCC\x81"; // e + combining acute: one character each
  SceneSettings s;
  s.values() = {{"text", SettingValue::text(accented)}, {"suspense", SettingValue::choice("often")}};
  auto c = CornerBounce::Config::from(s);
  // 18 × 3 = 54 bytes. The cut counts whole characters, so no combining mark is left without its
  // base letter.
  EXPECT_EQ(c.text.size(), 18u * 3) << "18 whole characters, no accent cut off";
  EXPECT_EQ(c.suspense, "often");
  // The aim ranges are the bounce counts between aims: often 3–6, rare 14–24, never 7–12.
  EXPECT_EQ(CornerBounce::aimRange("often"), (std::array<int, 2>{3, 6}));
  EXPECT_EQ(CornerBounce::aimRange("rare"), (std::array<int, 2>{14, 24}));
  EXPECT_EQ(CornerBounce::aimRange("never"), (std::array<int, 2>{7, 12}));
  // With no values, the descriptor's defaults apply and the text is "NOCTIVAR".
  EXPECT_EQ(CornerBounce::Config::from(SceneSettings(CornerBounceScene::descriptor().settings, {})).text, "NOCTIVAR");
}

// The constructor draws from the seed in a fixed order: x, y, x direction, y direction, y speed,
// hue, aim. Inserting or reordering a draw changes every value after it.
TEST(CornerBounce, StartIsDrawnFromTheSeedInOrder) {
  CornerBounce m(config(), 2, 42);
  SceneRandom r(42);
  // The starting position lies between 0.1 and 0.9 of the travel range on each axis.
  EXPECT_EQ(m.position()[0], float(r.unit()) * 0.8f + 0.1f);
  EXPECT_EQ(m.position()[1], float(r.unit()) * 0.8f + 0.1f);
  EXPECT_EQ(m.velocity()[0], r.unit() >= 0.5 ? -1 : 1);
  const bool up = r.unit() >= 0.5;
  // The vertical speed starts between 0.8 and 1.2, pointing up when its draw is at least 0.5.
  const float vy = float(r.unit()) * 0.4f + 0.8f;
  EXPECT_EQ(m.velocity()[1], up ? -vy : vy);
  EXPECT_EQ(m.hue(), float(r.unit()));
  // Under "sometimes" the first aim is 7 + integer(6), that is 7 to 12 bounces.
  EXPECT_EQ(m.aimAt(), 7 + int(r.integer(6)));
  EXPECT_EQ(m.badgeSize(), (CornerBounce::Vec2{380, 180})) << "until the first size";
  m.setViewport(1920, 1080);
  // On 1920 × 1080 the badge is 0.2 × 1080 = 216 tall and, at aspect 2, 432 wide.
  EXPECT_FLOAT_EQ(m.badgeSize()[1], 0.2f * 1080);
  EXPECT_FLOAT_EQ(m.badgeSize()[0], 0.2f * 1080 * 2);

  // Two models on seed 9 run 6000 steps, 100 s at 60 Hz, and must agree in position, hue and
  // generator state.
  CornerBounce a = model("sometimes", 9), b = model("sometimes", 9);
  for (int i = 0; i < 6000; ++i) {
    a.update(1.0 / 60);
    b.update(1.0 / 60);
  }
  EXPECT_EQ(a.position(), b.position());
  EXPECT_EQ(a.hue(), b.hue());
  EXPECT_EQ(a.random(), b.random());
}

TEST(CornerBounce, AWallMirrorsChangesTheColourAndCounts) {
  CornerBounce m = model();
  m.setPosition({0.9998f, 0.5f});
  m.setVelocity({1, 1});
  m.setBounces(0);
  const float hue = m.hue();
  // A copy of the generator taken before the step replays the single draw that the bounce spends
  // on the hue.
  SceneRandom r = m.random();
  m.simulate(1.0f / 120);
  // The speed is 0.12 × 500 = 60 pixels a second over a 900-pixel range, 0.000556 of the range per
  // step. The overshoot mirrors back, giving 2 − 1.000356 = 0.999644.
  const float step = 0.12f * 500 / 900 / 120;
  EXPECT_NEAR(m.position()[0], 2 - (0.9998f + step), 1e-6);
  EXPECT_EQ(m.velocity()[0], -1);
  EXPECT_EQ(m.bounces(), 1);
  // The hue moves on by 0.17 plus up to 0.1 and wraps into [0, 1).
  const float expected = hue + 0.17f + 0.1f * float(r.unit());
  EXPECT_FLOAT_EQ(m.hue(), expected - std::floor(expected));
  EXPECT_EQ(m.cornerHits(), 0);
  // A fresh model on the same seed still has the old hue, so its colour differs from the bounced
  // one.
  EXPECT_NE(m.badgeColor(), CornerBounce(config(), 2, 1).badgeColor());
}

TEST(CornerBounce, ACornerHitFlashesThrowsConfettiAndCounts) {
  CornerBounce m = model();
  EXPECT_FALSE(m.counterText()) << "hidden until the first hit";
  // In one step x crosses 1, while y only moves 60 / 450 / 120 ≈ 0.0011, to about 0.9996. A hit is
  // counted all the same, since y is that close to its own wall.
  m.setPosition({0.9999f, 0.9985f});
  m.setVelocity({1, 1});
  m.simulate(1.0f / 120);
  ASSERT_EQ(m.cornerHits(), 1);
  EXPECT_EQ(m.counterText(), "CORNERS 1");
  // The celebration starts at 2.5 s and has already lost the one step just taken.
  EXPECT_NEAR(m.celebrate(), 2.5f - 1.0f / 120, 1e-6);
  EXPECT_GT(m.flash(), 0.2f);
  ASSERT_EQ(m.confetti().size(), 160u);
  for (const auto& c : m.confetti()) {
    // All 160 pieces start near the right edge (x ≈ 1000), fly leftwards with at most a small
    // upward component, and live between 1.4 s and 3 s.
    EXPECT_LT(c.v[0], 0.0f + 1e-3f) << "thrown left from the right-hand corner";
    EXPECT_LT(c.v[1], 5.0f) << "and upwards from the bottom";
    EXPECT_GE(c.life, 1.5f - 0.1f);
    EXPECT_LE(c.life, 3.0f);
    EXPECT_NEAR(c.p[0], 1000, 20);
  }
  std::vector<SpriteQuad> badge, confetti;
  m.quads(badge, confetti);
  ASSERT_EQ(badge.size(), 1u);
  // The badge's left edge is its position times the 900-pixel travel range, and its size is 100 ×
  // 50.
  EXPECT_NEAR(badge[0].rect.x, m.position()[0] * 900, 1e-3);
  EXPECT_FLOAT_EQ(badge[0].rect.z, 100);
  EXPECT_FLOAT_EQ(badge[0].rect.w, 50);
  ASSERT_EQ(confetti.size(), 160u);
  // A confetti quad is 0.008 × the 500-pixel height, 4 pixels, and carries the piece's angle in
  // extra.x.
  EXPECT_FLOAT_EQ(confetti[0].rect.z, 0.008f * 500);
  EXPECT_FLOAT_EQ(confetti[0].extra.x, m.confetti()[0].angle);

  // The flash fades within 0.3 s; the confetti falls, and the pieces that outlive 1.8 s keep their
  // order; all are gone after 3 s.
  std::vector<std::pair<float, float>> before; // spin, life
  // Each piece's spin identifies it later, and its life decides whether it should survive.
  for (const auto& c : m.confetti()) before.emplace_back(c.spin, c.life);
  auto meanY = [&] {
    float sum = 0;
    for (const auto& c : m.confetti()) sum += c.p[1];
    return sum / float(m.confetti().size());
  };
  const float y0 = meanY();
  // 36 steps at 120 Hz are 0.3 s.
  for (int i = 0; i < 36; ++i) m.simulate(1.0f / 120);
  EXPECT_EQ(m.flash(), 0);
  EXPECT_LT(meanY(), y0 - 10) << "thrown upwards first";
  // 180 more steps bring the total to 216, 1.8 s. The badge is put back at the centre before each
  // step so that no second hit can add confetti.
  for (int i = 36; i < 216; ++i) {
    m.setPosition({0.5f, 0.5f}); // no further hits
    m.simulate(1.0f / 120);
  }
  // 1.8 s later: the pieces that lived longer are left, in their order.
  size_t next = 0, longer = 0, shorter = 0;
  // For each survivor, the scan moves forward through the recorded list to its spin. Removals may
  // drop pieces, but a survivor found out of order would run the scan past the end.
  for (const auto& c : m.confetti()) {
    while (next < before.size() && before[next].first != c.spin) ++next;
    ASSERT_LT(next, before.size()) << "a survivor out of order";
    EXPECT_GT(before[next].second, 1.79f);
  }
  // A 0.01 s margin around 1.8 s absorbs float error: at least the pieces with life over 1.81
  // remain, and at most those over 1.79.
  for (const auto& [spin, life] : before) longer += life > 1.81f, shorter += life > 1.79f;
  EXPECT_GE(m.confetti().size(), longer);
  EXPECT_LE(m.confetti().size(), shorter);
  // 150 more steps make 366, 3.05 s, past the longest life of 3 s.
  for (int i = 0; i < 150; ++i) {
    m.setPosition({0.5f, 0.5f});
    m.simulate(1.0f / 120);
  }
  EXPECT_TRUE(m.confetti().empty());
  EXPECT_EQ(m.counterText(), "CORNERS 1") << "the count stays";

  CornerBounce top = model();
  top.setVelocity({-1, -1});
  // In the top-left corner the pieces go right and downwards.
  top.setPosition({0.0001f, 0.002f});
  top.simulate(1.0f / 120);
  ASSERT_EQ(top.cornerHits(), 1);
  for (const auto& c : top.confetti()) {
    EXPECT_GE(c.v[0], 0) << "rightwards from the left-hand corner";
    EXPECT_GE(c.v[1], 0) << "gently down from the top";
  }

  auto c = config();
  // With the counter off, hits are still counted, but no text is produced.
  c.showCounter = false;
  CornerBounce off(c, 2, 1);
  off.setPosition({0.9999f, 0.9999f});
  off.setVelocity({1, 1});
  off.simulate(1.0f / 120);
  EXPECT_EQ(off.cornerHits(), 1);
  EXPECT_FALSE(off.counterText());
}

TEST(CornerBounce, BothWallsOfACornerAStepApartAreOneHit) {
  CornerBounce m = model();
  m.setPosition({0.9999f, 0.9985f});
  m.setVelocity({1, 1});
  // A bounce count far below the aim keeps any aim from steering the velocity during these steps.
  m.setBounces(-1000);
  for (int i = 0; i < 4; ++i) m.simulate(1.0f / 120); // x bounces first, y two steps later
  EXPECT_LT(m.velocity()[1], 0) << "both walls bounced";
  EXPECT_EQ(m.cornerHits(), 1);
  EXPECT_EQ(m.confetti().size(), 160u);
  // Away from the corner and back into another one: a new hit.
  m.setPosition({0.5f, 0.5f});
  m.simulate(1.0f / 120);
  m.setPosition({0.0001f, 0.0001f});
  m.setVelocity({-1, -1});
  m.simulate(1.0f / 120);
  EXPECT_EQ(m.cornerHits(), 2);
}

TEST(CornerBounce, AnAimSteersIntoACornerOrChangesNothing) {
  // Aim due: 0.45 of the x range (900) to go at 60 pixels a second takes 6.75 s; 0.5 of the y range
  // (450) in that time needs 0.5556, within 0.75 to 1.33 times 0.6.
  CornerBounce m = model("often");
  m.setPosition({0.55f, 0.5f});
  m.setVelocity({1, 0.6f});
  // Setting the bounces to the aim makes an aim due. simulate(0) applies it without moving the
  // badge, resets the count and draws a new aim from often's 3–6.
  m.setBounces(m.aimAt());
  m.simulate(0);
  EXPECT_EQ(m.bounces(), 0);
  EXPECT_GE(m.aimAt(), 3);
  EXPECT_LE(m.aimAt(), 6);
  // 0.5 / 6.75 = 0.0741 of the y range a second, divided by 60 / 450 = 0.1333, gives 0.5556.
  EXPECT_NEAR(m.velocity()[1], 0.5f / 6.75f / (60.0f / 450), 1e-4);
  m.setBounces(-1000);
  int steps = 0;
  // The 10000-step cap stops the loop if the aimed path never reaches a corner.
  while (m.cornerHits() == 0 && steps < 10000) {
    m.simulate(1.0f / 120);
    ++steps;
  }
  EXPECT_EQ(m.cornerHits(), 1) << "the next wall is a corner";

  // Needing 0.5556 from 1 is out of range: the velocity stays, the count starts again.
  CornerBounce n = model("often");
  n.setPosition({0.55f, 0.5f});
  n.setVelocity({1, 1});
  n.setBounces(n.aimAt());
  n.simulate(0);
  EXPECT_EQ(n.velocity()[1], 1);
  EXPECT_EQ(n.bounces(), 0);
}

TEST(CornerBounce, VerticalSpeedStaysBoundedOverManyHits) {
  CornerBounce m = model("often", 3);
  float lo = 10, hi = 0;
  for (int i = 0; i < 200; ++i) {
    // Force hits at opposite corners in turn, each multiplying the speed by 0.9 to 1.1.
    const float v = i % 2 ? 2.2f : 0.4f;
    if (i % 2) {
      m.setPosition({0.9999f, 0.9999f});
      m.setVelocity({1, v});
    } else {
      m.setPosition({0.0001f, 0.0001f});
      m.setVelocity({-1, -v});
    }
    m.simulate(1.0f / 120);
    lo = std::min(lo, std::abs(m.velocity()[1]));
    hi = std::max(hi, std::abs(m.velocity()[1]));
  }
  EXPECT_EQ(m.cornerHits(), 200);
  EXPECT_GE(lo, CornerBounce::minVerticalSpeed);
  EXPECT_LE(hi, CornerBounce::maxVerticalSpeed);

  // An hour at 120 Hz, 432,000 unforced steps, must keep the vertical speed within 0.5 to 2.0 on
  // every step and still reach a corner.
  CornerBounce free = model("often", 4);
  for (int i = 0; i < 120 * 3600; ++i) {
    free.simulate(1.0f / 120);
    const float v = std::abs(free.velocity()[1]);
    ASSERT_GE(v, 0.5f) << i;
    ASSERT_LE(v, 2.0f) << i;
  }
  EXPECT_GT(free.cornerHits(), 0);
}

TEST(CornerBounceScene, TheBadgeFitsWithRoomToTravelAndChangesColourAtMostOnceASecond) {
  // The widest badge there is, 18 wide characters at the largest size, on upright, small and very
  // wide screens and the landscape screen where it is wider than the screen too; and the default
  // text at the default and the largest size upright.
  const auto& schema = CornerBounceScene::descriptor().settings;
  const SceneSettings wide(schema, {{"text", SettingValue::text(std::string(18, 'W'))}, {"size", SettingValue::number(0.4)}});
  const struct {
    float w, h;
    SceneSettings settings;
    const char* name;
  } cases[] = {{1080, 1920, wide, "wide"},
               {332, 776, wide, "wide"},
               {3440, 1440, wide, "wide"},
               {1920, 1080, wide, "wide"},
               {1080, 1920, SceneSettings(schema, {}), "default"},
               {332, 776, SceneSettings(schema, {}), "default"},
               {1080, 1920, SceneSettings(schema, {{"size", SettingValue::number(0.4)}}), "largest"},
               {332, 776, SceneSettings(schema, {{"size", SettingValue::number(0.4)}}), "largest"}};
  for (const auto& size : cases)
    for (uint64_t seed : {1, 2}) {
      SCOPED_TRACE(std::string(size.name) + " at " + std::to_string(int(size.w)) + "x" + std::to_string(int(size.h)) +
                   ", seed " + std::to_string(seed));
      // The scene is built with no device, and its model and quads are checked without rendering.
      CornerBounceScene scene(nullptr, size.settings, seed);
      scene.resize({size.w, size.h}, 1);
      int changes = 0;
      float hue = scene.model().hue();
      // 30 s at 120 Hz. At most 30 hue changes means no more than one a second on average, and at
      // least 3 shows that the badge still reaches walls.
      for (int step = 0; step < 30 * 120; ++step) {
        scene.update(1.0 / 120);
        changes += scene.model().hue() != hue;
        hue = scene.model().hue();
        scene.buildQuads(size.w, size.h);
        const auto& r = scene.badgeQuads().at(0).rect;
        ASSERT_GE(r.x, 0) << step;
        ASSERT_GE(r.y, 0) << step;
        // The right and bottom edges get a 1e-5 relative slack for float rounding.
        ASSERT_LE(r.x + r.z, size.w * 1.00001f) << step;
        ASSERT_LE(r.y + r.w, size.h * 1.00001f) << step;
      }
      EXPECT_LE(changes, 30) << "colour changes in 30 s";
      EXPECT_GE(changes, 3) << "it still bounces";
      EXPECT_FLOAT_EQ(scene.model().badgeSize()[0] / scene.model().badgeSize()[1], scene.model().badgeAspect())
          << "scaled down, not squeezed";
    }

  // Where the size leaves more than a second of travel, the badge keeps it: the default badge on
  // landscape screens, and the default text at the largest size.
  for (double fraction : {0.2, 0.4})
    for (const auto& [w, h] : std::vector<std::pair<float, float>>{{1920, 1080}, {1280, 720}, {1440, 900}, {1024, 768}}) {
      SCOPED_TRACE(std::to_string(fraction) + " of " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
      CornerBounceScene scene(nullptr,
                              SceneSettings(CornerBounceScene::descriptor().settings,
                                            {{"size", SettingValue::number(fraction)}}),
                              1);
      scene.resize({w, h}, 1);
      // On these screens the badge keeps exactly fraction × height, and its width is that height
      // times the aspect.
      EXPECT_EQ(scene.model().badgeSize()[1], float(fraction) * h);
      EXPECT_EQ(scene.model().badgeSize()[0], float(fraction) * h * scene.model().badgeAspect());
    }
}

TEST(CornerBounceScene, BadgeWidthFollowsTheTextAndTheCounterSitsBottomRight) {
  auto narrow = CornerBounceScene::badgeBitmap("A");
  // A single letter still gets the minimum width, 380; the height is fixed at 230.
  EXPECT_EQ(narrow.width(), 380) << "at least 240 + 140";
  EXPECT_EQ(narrow.height(), 230);
  auto wide = CornerBounceScene::badgeBitmap("SCREENSAVERS RULE");
  EXPECT_GT(wide.width(), 600);
  // At row 115 (mid-height), x = 10 falls on the opaque outline, while x = 2 is transparent.
  EXPECT_GT(wide.pixel(10, 115) >> 24, 200u) << "the outline";
  EXPECT_EQ(wide.pixel(2, 115), 0u);

  SceneSettings s(CornerBounceScene::descriptor().settings, {{"text", SettingValue::text("SCREENSAVERS RULE")}});
  CornerBounceScene scene(nullptr, s, 1);
  EXPECT_FLOAT_EQ(scene.model().badgeAspect(), float(wide.width()) / 230);
  scene.resize({1280, 720}, 1);
  EXPECT_FLOAT_EQ(scene.model().badgeSize()[1], 0.2f * 720) << "the height is always the size fraction";
  scene.buildQuads(1280, 720);
  EXPECT_TRUE(scene.counterQuads().empty());
  scene.model().setPosition({0.9999f, 0.9999f});
  scene.model().setVelocity({1, 1});
  scene.model().simulate(1.0f / 120);
  scene.buildQuads(1280, 720);
  // The counter is one quad per character of "CORNERS 1", the space included, nine in all.
  ASSERT_EQ(scene.counterQuads().size(), 9u) << "CORNERS 1";
  const float h = 0.028f * 720;
  const float w = scene.text().width("CORNERS 1", h);
  const SpriteQuad& first = scene.counterQuads().front();
  // The text is right-aligned with a margin of h = 20.16. The first quad is h wide and centred on
  // half of C's scaled advance.
  EXPECT_NEAR(first.rect.x, 1280 - w - h + h * scene.text().advances()[size_t(scene.text().index("C"))] / 2 - h / 2,
              1e-3);
  EXPECT_FLOAT_EQ(first.rect.y, 720 - 1.8f * h);
  EXPECT_FLOAT_EQ(first.color.w, 1) << "min(2.5, 0.65) + 0.35";
}
