/*
 * Unit tests of the polygons scene built with no device (nullptr): the descriptor and setting
 * schema, palette lookup, the random draws that place each corner, wall reflection, trail history
 * and segments, hue wrapping, and resize. Each scene is built through `settings`, which fills any
 * setting not given from the descriptor's defaults. Each scene is seeded, so a SceneRandom with
 * the same seed can replay its draws exactly. Each shape holds points, velocities, a colour and a
 * history of past outlines. update moves the corners and samples history, and buildSegments turns
 * the history plus the current outline into closed, alpha-ramped line segments.
 */
#include "scenes/polygons/PolygonsScene.h"

#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"

#include "../support/SceneFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace noctivar;
namespace scenetest = noctivar::scenes::scenetest;
using engine::Float3;
using engine::SceneRandom;
using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;
using scenes::LineSegment;
using scenes::PolygonsScene;
using scenes::Vec2;

namespace {

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(PolygonsScene::descriptor().settings, stored);
}

// Turns 0–255 channel bytes into the 0–1 floats that palette() returns, so expected colours can be
// written as bytes.
Float3 bytes(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

} // namespace

TEST(PolygonsScene, DescriptorAndSettingsSchema) {
  const auto& d = PolygonsScene::descriptor();
  using K = SettingSpec::Kind;
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"shapes", "Shapes", K::slider(1, 6, 1), SettingValue::number(2), std::nullopt},
      {"vertices", "Vertices", K::slider(3, 8, 1), SettingValue::number(4), std::nullopt},
      {"trail", "Trail length", K::slider(2, 64, 1), SettingValue::number(30), std::nullopt},
      {"speed", "Speed", K::slider(0.1, 2, 0.05), SettingValue::number(0.55), std::nullopt},
      {"lineWidth", "Line width", K::slider(0.5, 4, 0.25, "pt"), SettingValue::number(1.25), std::nullopt},
      {"palette", "Palette",
       K::choice({{"classic", "Classic (cycling)"}, {"dusk", "Dusk"}, {"ice", "Ice"}, {"ember", "Ember"}, {"mono", "Mono"}}),
       SettingValue::choice("classic"), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"polygons", "Polygons",
                                  "Bouncing outlines that trace soft, fading ribbons of light.", 6},
                              expected);

  int index = scenetest::catalogueIndex("polygons");
  ASSERT_GE(index, 0);
  // polygons must sit directly after starfield in the catalogue.
  EXPECT_EQ(index, scenetest::catalogueIndex("starfield") + 1) << "catalogue order: pipes, starfield, polygons, ...";
}

TEST(PolygonsScene, Palettes) {
  struct Case {
    const char* name;
    std::array<Float3, 4> colors;
  };
  const std::array<Float3, 4> dusk{bytes(201, 123, 132), bytes(124, 131, 201), bytes(227, 181, 135), bytes(143, 184, 176)};
  // An unknown name, the empty string and a miscased "Ice" all fall back to dusk, the same as
  // classic.
  for (const Case& c : {
           Case{"ice", {bytes(127, 183, 230), bytes(184, 216, 242), bytes(79, 124, 172), bytes(230, 241, 250)}},
           Case{"ember", {bytes(232, 163, 61), bytes(217, 96, 59), bytes(242, 204, 143), bytes(156, 61, 46)}},
           Case{"mono", {bytes(216, 216, 216), bytes(154, 154, 154), bytes(240, 240, 240), bytes(110, 110, 110)}},
           Case{"dusk", dusk}, Case{"classic", dusk}, Case{"", dusk}, Case{"Ice", dusk}})
    EXPECT_EQ(PolygonsScene::palette(c.name), c.colors) << c.name;
}

TEST(PolygonsScene, CreationDrawsFourValuesPerCornerInShapeOrder) {
  PolygonsScene scene(nullptr,
                      settings({{"shapes", SettingValue::number(5)}, {"vertices", SettingValue::number(3)},
                                {"palette", SettingValue::choice("ice")}}),
                      77);
  ASSERT_EQ(scene.shapes().size(), 5u);
  EXPECT_FALSE(scene.cycling());
  // Replays creation with the same seed: for each corner in shape order the scene draws x, y,
  // angle and speed, in that order.
  SceneRandom r(77);
  auto u = [&] { return static_cast<float>(r.unit()); };
  const auto ice = PolygonsScene::palette("ice");
  for (size_t k = 0; k < 5; ++k) {
    const auto& shape = scene.shapes()[k];
    ASSERT_EQ(shape.points.size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
      // x covers ±0.9 of the 16/9 bound, and y covers ±0.9.
      float x = (u() * 1.8f - 0.9f) * (16.0f / 9.0f);
      float y = u() * 1.8f - 0.9f;
      float a = u() * 6.2831855f;
      // Speeds fall in [0.25, 0.55).
      float s = u() * 0.3f + 0.25f;
      EXPECT_EQ(shape.points[j], (Vec2{x, y}));
      EXPECT_EQ(shape.velocities[j], (Vec2{std::cos(a) * s, std::sin(a) * s}));
    }
    // Colours repeat every four shapes, so shape 4 takes index 4 % 4 = 0.
    EXPECT_EQ(shape.color, ice[k % 4]) << "shape 4 takes the first colour again";
    EXPECT_TRUE(shape.history.empty());
  }
  // Same seed, same shapes; another seed, others.
  PolygonsScene again(nullptr, settings({{"shapes", SettingValue::number(5)}, {"vertices", SettingValue::number(3)}}), 77);
  PolygonsScene other(nullptr, settings({{"shapes", SettingValue::number(5)}, {"vertices", SettingValue::number(3)}}), 78);
  EXPECT_EQ(again.shapes()[4].points, scene.shapes()[4].points);
  EXPECT_NE(other.shapes()[0].points, scene.shapes()[0].points);
}

TEST(PolygonsScene, CornersReflectAtTheWalls) {
  // speed 0.6: one step of 1/120 s moves a corner with velocity ±1 by 0.005.
  const float step = 0.6f * static_cast<float>(1.0 / 120);
  const float bx = 16.0f / 9.0f;
  struct Case {
    Vec2 p, v;
    Vec2 expectedP, expectedV;
  };
  // A corner past a wall mirrors its overshoot back and flips that velocity component. For
  // example, from bx − 0.002 at speed 0.005 it would reach bx + 0.003 and lands at bx − 0.003 =
  // 2bx − (bx − 0.002 + step).
  const Case cases[] = {
      {{bx - 0.002f, 0}, {1, 0}, {2 * bx - (bx - 0.002f + step), 0}, {-1, 0}},   // right wall
      {{-bx + 0.002f, 0}, {-1, 0}, {-2 * bx - (-bx + 0.002f - step), 0}, {1, 0}}, // left wall
      {{0, 0.998f}, {0, 1}, {0, 2 - (0.998f + step)}, {0, -1}},                   // top
      {{0, -0.998f}, {0, -1}, {0, -2 - (-0.998f - step)}, {0, 1}},                // bottom
      {{0, 0}, {1, -1}, {step, -step}, {1, -1}},                                  // inside: nothing
  };
  for (const Case& c : cases) {
    PolygonsScene scene(nullptr, settings({{"shapes", SettingValue::number(1)}, {"vertices", SettingValue::number(3)},
                                           {"speed", SettingValue::number(0.6)}}),
                        1);
    auto& shape = scene.shapes()[0];
    shape.points[0] = c.p;
    shape.velocities[0] = c.v;
    scene.update(1.0 / 120);
    EXPECT_FLOAT_EQ(shape.points[0].x, c.expectedP.x);
    EXPECT_FLOAT_EQ(shape.points[0].y, c.expectedP.y);
    EXPECT_EQ(shape.velocities[0], c.expectedV);
    EXPECT_LE(std::abs(shape.points[0].x), bx);
    EXPECT_LE(std::abs(shape.points[0].y), 1);
  }
}

TEST(PolygonsScene, TrailsSegmentCountsAndAlphaRamp) {
  // Defaults: 2 shapes, 4 corners, trail 30.
  PolygonsScene scene(nullptr, settings(), 5); // 2 shapes, 4 corners, trail 30
  scene.buildSegments();
  EXPECT_EQ(scene.segments().size(), 2u * 4) << "no trail yet: the two outlines";
  // Four 0.25 s updates make one second, sampled 30 times a second, which fills the 30-sample
  // history exactly.
  for (int i = 0; i < 4; ++i) scene.update(0.25);
  for (const auto& shape : scene.shapes()) EXPECT_EQ(shape.history.size(), 30u) << "30 samples a second";
  scene.buildSegments();
  // Per shape, 30 history outlines plus the current one make 31 outlines of 4 sides each, so 2 ×
  // 31 × 4 = 248 segments.
  ASSERT_EQ(scene.segments().size(), 248u) << "2 × 31 × 4";

  // Oldest outline first: alpha (k / 31)² × 0.55, the current outline 1; each outline is closed.
  const auto& segs = scene.segments();
  // Segment i belongs to outline k = i / 4 + 1. Segment 0 has k = 1, and segment 4 × 15 has k =
  // 16.
  EXPECT_FLOAT_EQ(segs[0].color.w, (1.0f / 31) * (1.0f / 31) * 0.55f);
  EXPECT_FLOAT_EQ(segs[4 * 15].color.w, (16.0f / 31) * (16.0f / 31) * 0.55f);
  // The current outline (index 30) skips the ramp and is fully opaque; the ramp at k = 31 would
  // only give 0.55.
  EXPECT_FLOAT_EQ(segs[4 * 30].color.w, 1.0f);
  const auto& current = scene.shapes()[0].points;
  for (size_t j = 0; j < 4; ++j) {
    const LineSegment& s = segs[4 * 30 + j];
    EXPECT_EQ((Vec2{s.endpoints.x, s.endpoints.y}), current[j]);
    // The last side joins corner 3 back to corner 0, which closes the outline.
    EXPECT_EQ((Vec2{s.endpoints.z, s.endpoints.w}), current[(j + 1) % 4]);
  }
  // Classic cycles: shape s at phase s / 2 + hueTime.
  auto c0 = scenes::rainbow(scene.hueTime());
  // Shape 1's segments begin at 31 × 4 = 124, and its hue phase is offset by 1/2.
  auto c1 = scenes::rainbow(0.5f + scene.hueTime());
  EXPECT_EQ((Float3{segs[0].color.x, segs[0].color.y, segs[0].color.z}), c0);
  EXPECT_EQ((Float3{segs[124].color.x, segs[124].color.y, segs[124].color.z}), c1);

  // A longer run keeps exactly the newest 30.
  auto newest = scene.shapes()[0].points;
  // Another 1/30 s adds one sample and drops the oldest, so the outline that was current moves to
  // index 28, just before the newest.
  scene.update(1.0 / 30);
  EXPECT_EQ(scene.shapes()[0].history.size(), 30u);
  EXPECT_EQ(scene.shapes()[0].history.back(), scene.shapes()[0].points);
  EXPECT_EQ(scene.shapes()[0].history[28], newest);
}

TEST(PolygonsScene, HueTimeStaysWrappedAndKeepsItsSpeed) {
  PolygonsScene scene(nullptr, settings(), 1);
  scene.update(0.25);
  scene.update(0.25);
  // Half a second advances hue by 0.03, which is 0.06 a second.
  EXPECT_NEAR(scene.hueTime(), 0.03f, 1e-5f);
  // Near the end of the cycle it wraps to the start, and a second still advances it by 0.06:
  // a float that only grew would, after days, advance in coarse steps or not at all.
  scene.setHueTime(0.99f);
  for (int i = 0; i < 4; ++i) scene.update(0.25);
  // 0.99 + 0.06 = 1.05 wraps to 0.05.
  EXPECT_NEAR(scene.hueTime(), 0.05f, 1e-4f);
  for (int i = 0; i < 4 * 60; ++i) scene.update(0.25);
  EXPECT_GE(scene.hueTime(), 0.0f);
  EXPECT_LT(scene.hueTime(), 1.0f);
  // Sixty more seconds: (0.05 + 3.6) mod 1 = 0.65.
  EXPECT_NEAR(scene.hueTime(), std::fmod(0.05 + 60 * 0.06, 1.0), 1e-3);
}

TEST(PolygonsScene, ResizeClampsCornersButNotTrails) {
  PolygonsScene scene(nullptr, settings({{"shapes", SettingValue::number(1)}}), 2);
  auto& shape = scene.shapes()[0];
  shape.points[0] = {1.7f, 0.5f};
  // 1/30 s takes exactly one history sample, holding x = 1.7.
  scene.update(1.0 / 30); // one sample holds the corner outside the coming box
  ASSERT_EQ(shape.history.size(), 1u);
  const Vec2 sampled = shape.history[0][0];
  // A 400 × 400 drawable at scale 2 makes the bounds (1, 1), the pixel size 800 and the default
  // 1.25 line width 2.5.
  scene.resize({400, 400}, 2);
  EXPECT_EQ(scene.bounds(), (Vec2{1, 1}));
  EXPECT_LE(shape.points[0].x, 1.0f);
  // Only the live corners are clamped into the new bounds; history samples keep their old
  // positions.
  EXPECT_EQ(shape.history[0][0], sampled);
  EXPECT_EQ(scene.uniforms().pixelSize[0], 800);
  EXPECT_EQ(scene.uniforms().lineWidth, 1.25f * 2);
}
