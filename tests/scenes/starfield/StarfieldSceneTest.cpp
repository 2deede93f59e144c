/*
 * Tests the starfield scene's model with no GPU device: the settings schema and catalogue place,
 * how each star is drawn from the seeded SceneRandom, how update moves stars towards the viewer
 * and respawns them, and the uniforms and per-star instances handed to drawing. replayStar and
 * expectSameStar rebuild stars by drawing from a SceneRandom with the scene's seed, in the scene's
 * order. Because the comparisons are exact, any change to the number or order of draws breaks
 * them. Settings come either as stored values over the descriptor's schema or as a raw
 * SceneSettings that skips the schema.
 */
#include "scenes/starfield/StarfieldScene.h"

#include "engine/ColorMath.h"
#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"

#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::SceneRandom;
using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;
using scenes::StarfieldScene;

namespace {

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(StarfieldScene::descriptor().settings, stored);
}

// Narrows unit() to float, matching the float arithmetic of the scene's values, which are compared
// with exact equality.
float u(SceneRandom& r) { return static_cast<float>(r.unit()); }

// The star that makeStar draws next from `r`, replayed by hand.
StarfieldScene::Star replayStar(SceneRandom& r) {
  StarfieldScene::Star s;
  // x and y span -1.6..1.6, and z is the far plane at 12. Brightness is a value in 0.05..1 raised
  // to 2.2, tint spans -1..1, and phase spans one full turn.
  s.position.x = u(r) * 3.2f - 1.6f;
  s.position.y = u(r) * 3.2f - 1.6f;
  s.position.z = 12;
  s.brightness = std::pow(u(r) * 0.95f + 0.05f, 2.2f);
  s.tint = u(r) * 2 - 1;
  s.phase = u(r) * 6.2831855f;
  return s;
}

void expectSameStar(const StarfieldScene::Star& a, const StarfieldScene::Star& b) {
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.brightness, b.brightness);
  EXPECT_EQ(a.tint, b.tint);
  EXPECT_EQ(a.phase, b.phase);
}

} // namespace

TEST(StarfieldScene, DescriptorAndSettingsSchema) {
  const auto& d = StarfieldScene::descriptor();
  using K = SettingSpec::Kind;
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"density", "Density", K::slider(200, 6000, 100, "stars"), SettingValue::number(2200), std::nullopt},
      {"speed", "Speed", K::slider(0.05, 3, 0.05), SettingValue::number(0.6), std::nullopt},
      {"temperature", "Colour temperature", K::slider(3000, 12000, 100, "K"), SettingValue::number(7200),
       std::nullopt},
      {"warp", "Warp", K::slider(0, 1, 0.05), SettingValue::number(0.35), std::nullopt},
      {"twinkle", "Twinkle", K::toggle(), SettingValue::boolean(true), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"starfield", "Starfield",
                                  "A calm flight through deep space. Turn up the warp for streaks.", 3},
                              expected);

  EXPECT_EQ(scenetest::catalogueIndex("starfield"), 1) << "second in catalogue order";
}

TEST(StarfieldScene, CreationDrawsSixValuesPerStarInStarOrder) {
  StarfieldScene scene(nullptr, settings({{"density", SettingValue::number(300)}}), 42);
  ASSERT_EQ(scene.stars().size(), 300u);
  SceneRandom r(42);
  for (const auto& star : scene.stars()) {
    StarfieldScene::Star s = replayStar(r);
    // At creation a sixth draw gives a random depth of 0.05..12 instead of the far plane. So
    // creation uses six draws per star, while a respawn uses five.
    s.position.z = u(r) * 11.95f + 0.05f;
    expectSameStar(star, s);
  }
  EXPECT_EQ(scene.time(), 0);
  EXPECT_EQ(scene.aspect(), 16.0f / 9.0f);
  EXPECT_EQ(scene.baseColor(), engine::ColorMath::kelvin(7200));
  EXPECT_FLOAT_EQ(scene.speed(), 0.6f);
  EXPECT_FLOAT_EQ(scene.warp(), 0.35f);
  EXPECT_TRUE(scene.twinkle());

  // Settings of another kind read as 0 or false.
  SceneSettings raw;
  // values() is filled directly, so the kinds ignore the schema. A boolean speed reads as 0, a
  // numeric twinkle as false, and the missing density gives no stars.
  raw.values() = {{"speed", SettingValue::boolean(true)}, {"twinkle", SettingValue::number(1)}};
  StarfieldScene odd(nullptr, raw, 1);
  EXPECT_EQ(odd.speed(), 0);
  EXPECT_FALSE(odd.twinkle());
  EXPECT_TRUE(odd.stars().empty());
}

TEST(StarfieldScene, StepsMoveStarsAndRespawnAtTheFarPlane) {
  StarfieldScene scene(nullptr, settings({{"density", SettingValue::number(200)}, {"speed", SettingValue::number(3)}}),
                       9);
  auto before = scene.stars();
  // A zero or negative dt leaves the time and the stars unchanged.
  scene.update(0);
  scene.update(-1);
  EXPECT_EQ(scene.time(), 0);
  EXPECT_EQ(scene.stars()[0].position, before[0].position);

  // A dt of 1 s runs only 0.25 s: 30 steps of 1/120 s, 3 × 2.2 × 0.25 = 1.65 depth units.
  scene.update(1);
  EXPECT_NEAR(scene.time(), 0.25, 1e-12);

  // Replay: every step moves each star by speed × 2.2 × step; a star at or below 0.05 is replaced
  // by makeStar's five draws, in star order.
  SceneRandom r(9);
  // Skips the six draws per star spent at creation, so r reaches the state the scene respawns
  // from.
  for (size_t i = 0; i < before.size() * 6; ++i) r.next();
  auto expected = before;
  const float dz = 3.0f * 2.2f * static_cast<float>(1.0 / 120);
  for (int step = 0; step < 30; ++step)
    for (auto& s : expected) {
      s.position.z -= dz;
      // Within each step, stars that reach the near plane are replaced in star order, each taking
      // five draws.
      if (s.position.z <= 0.05f) s = replayStar(r);
    }
  int respawned = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    expectSameStar(scene.stars()[i], expected[i]);
    // A star starting at depth 1.7 or less ends at 0.05 or below after moving 1.65, so it must
    // have respawned.
    respawned += before[i].position.z <= 1.7f;
  }
  EXPECT_GT(respawned, 0) << "the test must cover a respawn";
}

TEST(StarfieldScene, UniformsStreakAndReducedTime) {
  struct Case {
    double warp, speed;
    float streak;
  };
  // streak is warp × speed × 0.9 + 0.02. No warp gives 0.02, and warp 1 at speed 3 gives 2.7 +
  // 0.02 = 2.72.
  for (Case c : {Case{0, 0.6, 0.02f}, Case{1, 3, 2.72f}, Case{0.35, 0.6, 0.35f * 0.6f * 0.9f + 0.02f}}) {
    StarfieldScene scene(nullptr, settings({{"warp", SettingValue::number(c.warp)}, {"speed", SettingValue::number(c.speed)}}), 1);
    EXPECT_FLOAT_EQ(scene.uniforms().streak, c.streak) << c.warp << " " << c.speed;
  }

  SceneSettings few;
  few.values() = {{"twinkle", SettingValue::boolean(true)}, {"temperature", SettingValue::number(3000)}};
  StarfieldScene scene(nullptr, few, 1);
  scene.resize({800, 400}, 2);
  // 1600 updates of 0.25 s each, since no update runs more than 0.25 s.
  for (int i = 0; i < 400 * 4; ++i) scene.update(0.25); // 400 s
  auto uniforms = scene.uniforms();
  EXPECT_NEAR(scene.time(), 400, 1e-6);
  // The uniform time is the scene time taken modulo twinklePeriod in double, then narrowed to
  // float.
  EXPECT_EQ(uniforms.time, static_cast<float>(std::fmod(scene.time(), StarfieldScene::twinklePeriod)));
  EXPECT_LE(uniforms.time, StarfieldScene::twinklePeriod) << "a float may round up to the period: the same phase";
  // A size of 800 × 400 at scale 2 gives 1600 × 800 pixels, aspect 2, and the scale as the point
  // scale.
  EXPECT_EQ(uniforms.pixelSize[0], 1600);
  EXPECT_EQ(uniforms.pixelSize[1], 800);
  EXPECT_EQ(uniforms.aspect, 2);
  EXPECT_EQ(uniforms.pointScale, 2);
  EXPECT_EQ(uniforms.twinkle, 1);
  EXPECT_FLOAT_EQ(uniforms.nearPlane, 0.05f);
  auto linear = engine::ColorMath::srgbToLinear(engine::ColorMath::kelvin(3000));
  // The colour is the kelvin colour converted from sRGB to linear, with alpha 1.
  EXPECT_EQ(uniforms.color, (engine::Float4{linear.x, linear.y, linear.z, 1}));
}

TEST(StarfieldScene, InstancesCarryEveryStarInOrder) {
  StarfieldScene scene(nullptr, settings({{"density", SettingValue::number(200)}}), 3);
  scene.resize({0, 0}, 1);
  EXPECT_EQ(scene.aspect(), 1) << "a 0 × 0 size counts as 1 × 1";
  scene.buildInstances();
  ASSERT_EQ(scene.instances().size(), 200u);
  const auto& s = scene.stars()[17];
  const auto& i = scene.instances()[17];
  // Each instance packs the position with brightness as w, and tint and phase in the second
  // vector, padded with zeros.
  EXPECT_EQ(i.position, (engine::Float4{s.position.x, s.position.y, s.position.z, s.brightness}));
  EXPECT_EQ(i.extra, (engine::Float4{s.tint, s.phase, 0, 0}));
}
