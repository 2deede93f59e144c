/*
 * Tests BezierScene's model without a GPU, by passing a null device. It covers the settings schema
 * and the scene's place in the catalogue, and how the seed sets control points, velocities and
 * hue. It also covers closed loops cut into 28 line segments per span, the trail of past outlines
 * with its alpha ramp and lagging hue, the worst-case segment reserve, and reflection at the
 * walls. segments() is refreshed only by buildSegments, so each test calls it after updating.
 */
#include "scenes/bezier/BezierScene.h"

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
using engine::Float4;
using engine::SceneRandom;
using engine::SceneSettings;
using engine::SettingSpec;
using engine::SettingValue;
using scenes::BezierScene;
using scenes::LineSegment;
using scenes::Vec2;

namespace {

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(BezierScene::descriptor().settings, stored);
}

// Drops alpha, so the colour and the fade can be checked separately.
Float3 rgb(const LineSegment& s) { return {s.color.x, s.color.y, s.color.z}; }

} // namespace

TEST(BezierScene, DescriptorAndSettingsSchema) {
  const auto& d = BezierScene::descriptor();
  using K = SettingSpec::Kind;
  const std::vector<SettingSpec> expected{
      engine::playbackSpeedSpec(),
      {"curves", "Curves", K::slider(1, 4, 1), SettingValue::number(1), std::nullopt},
      {"segments", "Segments per curve", K::slider(1, 6, 1), SettingValue::number(3), std::nullopt},
      {"trail", "Trail length", K::slider(1, 40, 1), SettingValue::number(16), std::nullopt},
      {"speed", "Speed", K::slider(0.2, 2.5, 0.05), SettingValue::number(0.8), std::nullopt},
      {"lineWidth", "Line width", K::slider(0.5, 4, 0.25, "pt"), SettingValue::number(1.5), std::nullopt},
      {"cycle", "Cycle colours", K::toggle(), SettingValue::boolean(true), std::nullopt},
  };
  scenetest::expectDescriptor(d, {"bezier", "Bezier",
                                  "Swirling curves that loop, bounce and leave colourful echoes.", 5},
                              expected);
  int index = scenetest::catalogueIndex("bezier");
  ASSERT_GE(index, 0);
  EXPECT_GT(index, scenetest::catalogueIndex("classic-stars")) << "after classic-stars in catalogue order";
}

TEST(BezierScene, CreationDrawsFourValuesPerPointThenTheHue) {
  BezierScene scene(nullptr, settings({{"curves", SettingValue::number(3)}, {"segments", SettingValue::number(2)}}), 31);
  ASSERT_EQ(scene.curves().size(), 3u);
  SceneRandom r(31);
  // The seed is replayed with four unit draws per control point: x across ±0.9 × 16/9, y across
  // ±0.9, an angle, and a speed from 0.3 to 0.7. One more draw, taken after each curve's points,
  // sets its hue.
  auto u = [&] { return static_cast<float>(r.unit()); };
  for (size_t c = 0; c < 3; ++c) {
    const auto& curve = scene.curves()[c];
    ASSERT_EQ(curve.points.size(), 6u);
    for (size_t j = 0; j < 6; ++j) {
      float x = (u() * 1.8f - 0.9f) * (16.0f / 9.0f);
      float y = u() * 1.8f - 0.9f;
      float a = u() * 6.2831855f;
      float s = u() * 0.39999998f + 0.3f;
      EXPECT_EQ(curve.points[j], (Vec2{x, y}));
      EXPECT_EQ(curve.velocities[j], (Vec2{std::cos(a) * s, std::sin(a) * s}));
    }
    EXPECT_EQ(curve.hue, static_cast<float>(c) / 4.0f + u() * 0.2f) << "c / 4 in floating point";
  }
  BezierScene other(nullptr, settings({{"curves", SettingValue::number(3)}, {"segments", SettingValue::number(2)}}), 32);
  EXPECT_NE(other.curves()[0].points, scene.curves()[0].points);
}

TEST(BezierScene, SegmentCountsClosedLoopsAndAlphaRamp) {
  BezierScene scene(nullptr, settings({{"cycle", SettingValue::boolean(false)}}), 8); // 1 curve, 3 spans, trail 16
  scene.buildSegments();
  ASSERT_EQ(scene.segments().size(), 84u) << "3 spans × 28";
  // The last span closes the loop at the first control point.
  EXPECT_EQ(scene.segments().back().endpoints.z, scene.curves()[0].points[0].x);
  EXPECT_EQ(scene.segments().back().endpoints.w, scene.curves()[0].points[0].y);
  EXPECT_EQ(scene.segments()[0].endpoints.x, scene.curves()[0].points[0].x);

  // 0.8 s and a step: the first sample waits a step for the timer to reach 0.05 s, then one every 6.
  for (int i = 0; i < 4; ++i) scene.update(0.2);
  scene.update(1.0 / 120);
  // The history holds at most the trail length of 16 past outlines.
  EXPECT_EQ(scene.curves()[0].history.size(), 16u);
  scene.buildSegments();
  const auto& segs = scene.segments();
  // The 16 past outlines plus the current one give 17 × 84 = 1428 segments.
  ASSERT_EQ(segs.size(), 1428u) << "17 outlines × 84";
  // Without cycling every outline has the curve's hue; only alpha fades the trail.
  const Float3 c = scenes::rainbow(scene.curves()[0].hue);
  EXPECT_EQ(rgb(segs[0]), c);
  EXPECT_EQ(rgb(segs.back()), c);
  // The outline k-th from the oldest (k = 1..17) has alpha 0.25 + 0.5 × (k/17)². The oldest gets
  // about 0.2517, the ninth 0.390, and the current one at index 84 × 16 is fully opaque.
  EXPECT_FLOAT_EQ(segs[0].color.w, 0.25f + 0.5f * (1.0f / 17) * (1.0f / 17));
  EXPECT_FLOAT_EQ(segs[84 * 8].color.w, 0.25f + 0.5f * (9.0f / 17) * (9.0f / 17));
  EXPECT_EQ(segs[84 * 16].color.w, 1.0f);
}

TEST(BezierScene, CyclingHueWrapsAndOlderOutlinesLag) {
  BezierScene scene(nullptr, settings(), 8);
  const float start = scene.curves()[0].hue;
  for (int i = 0; i < 4; ++i) scene.update(0.25);
  // One second of updates adds 0.04 to the hue.
  EXPECT_NEAR(scene.curves()[0].hue, start + 0.04f, 1e-5f) << "0.04 per second";
  scene.curves()[0].hue = 0.99f;
  for (int i = 0; i < 4; ++i) scene.update(0.25);
  // 0.99 + 0.04 = 1.03, which wraps to 0.03.
  EXPECT_NEAR(scene.curves()[0].hue, 0.03f, 1e-5f) << "wraps at 1: a cycle takes 25 s";

  scene.buildSegments();
  const auto& curve = scene.curves()[0];
  const float n = float(curve.history.size() + 1);
  // The oldest outline lags the current hue by 0.15 × (1 − 1/n), where n is the number of past
  // outlines plus one. The newest outline uses the current hue.
  EXPECT_EQ(rgb(scene.segments()[0]), scenes::rainbow(curve.hue - 0.15f * (1 - 1 / n)));
  EXPECT_EQ(rgb(scene.segments().back()), scenes::rainbow(curve.hue));

  BezierScene still(nullptr, settings({{"cycle", SettingValue::boolean(false)}}), 8);
  still.update(0.25);
  EXPECT_EQ(still.curves()[0].hue, start) << "no cycling, no hue change";
}

TEST(BezierScene, OneSpanIsATeardropAndShortPolygonsDrawNothing) {
  std::vector<LineSegment> out;
  // A two-point polygon appends nothing.
  BezierScene::appendCurve(out, {{0, 0}, {1, 0}}, {1, 1, 1, 1});
  EXPECT_TRUE(out.empty());
  const std::vector<Vec2> points{{0, 0}, {1, 1}, {-1, 1}};
  // Three points make one span that closes back at P0, cut into 28 segments.
  BezierScene::appendCurve(out, points, {1, 0, 0, 1});
  ASSERT_EQ(out.size(), 28u);
  EXPECT_EQ(out.front().endpoints.x, 0);
  EXPECT_EQ(out.back().endpoints.z, 0) << "starts and ends at the first control point";
  EXPECT_EQ(out.back().endpoints.w, 0);
  // The middle of the span: B(1/2) = (P0 + 3 P1 + 3 P2 + P3) / 8 with P3 = P0.
  EXPECT_FLOAT_EQ(out[13].endpoints.z, 0);
  EXPECT_FLOAT_EQ(out[13].endpoints.w, 0.75f);
}

TEST(BezierScene, TheWorstCaseFrameIsReservedUpFront) {
  BezierScene scene(nullptr,
                    settings({{"curves", SettingValue::number(4)}, {"segments", SettingValue::number(6)},
                              {"trail", SettingValue::number(40)}}),
                    2);
  // 4 curves × 6 spans × 28 segments × (40 + 1) outlines = 27552.
  EXPECT_EQ(scene.segmentCapacity(), 27552u);
  const size_t reserved = scene.segments().capacity();
  EXPECT_GE(reserved, 27552u);
  for (int i = 0; i < 10; ++i) scene.update(0.25); // trails full after 2 s
  scene.buildSegments();
  EXPECT_EQ(scene.segments().size(), 27552u);
  // buildSegments fills exactly the reserve, so the capacity does not change.
  EXPECT_EQ(scene.segments().capacity(), reserved) << "no growth";
}

TEST(BezierScene, ControlPointsReflectUpperWallFirst) {
  BezierScene scene(nullptr, settings({{"speed", SettingValue::number(1.2)}}), 4);
  auto& curve = scene.curves()[0];
  const float step = 1.2f * static_cast<float>(1.0 / 120); // 0.01
  // Point 0 heads up from 0.995 to 1.005 and is reflected to 2 − 1.005 = 0.995, with its velocity
  // flipped. Point 1 passes −16/9 by 0.006 and is reflected to −16/9 + 0.006.
  curve.points[0] = {0, 0.995f};
  curve.velocities[0] = {0, 1};
  curve.points[1] = {-16.0f / 9.0f + 0.004f, 0};
  curve.velocities[1] = {-1, 0};
  scene.update(1.0 / 120);
  EXPECT_FLOAT_EQ(curve.points[0].y, 2 - (0.995f + step));
  EXPECT_EQ(curve.velocities[0], (Vec2{0, -1}));
  EXPECT_FLOAT_EQ(curve.points[1].x, -2 * (16.0f / 9.0f) - (-16.0f / 9.0f + 0.004f - step));
  EXPECT_EQ(curve.velocities[1], (Vec2{1, 0}));
}
