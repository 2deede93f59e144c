// The station clock's model: hand angles with the second hand's overshoot, redraw keys and counts,
// the start from the local time, region repaints, and the rim's shadow below the clock.
#include "scenes/station-clock/StationClockScene.h"

#include "../support/ClockFixtures.h"
#include "../support/PictureDifference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace noctivar;
using namespace noctivar::scenes;
using scenetest::brightness;
using scenetest::clockAt;
using scenetest::kTurn;

namespace {

engine::SceneSettings settingsWith(std::map<std::string, engine::SettingValue> stored = {}) {
  return engine::SceneSettings(StationClockScene::descriptor().settings, stored);
}

} // namespace

TEST(StationClock, HandAngles) {
  struct Case {
    double seconds, tick;
    double hour, minute, second; // turns
  } cases[] = {
      {0, 0.5, 0, 0, 0},
      {3 * 3600 + 25 * 60 + 30, 0.5, (3 * 3600 + 25 * 60 + 30) / 43200.0, 25 / 60.0, 30 / 60.0},
      {3 * 3600 + 25 * 60 + 59, 0.9, (3 * 3600 + 25 * 60 + 59) / 43200.0, 25 / 60.0, 59 / 60.0},
      {15 * 3600, 0.3, 3 / 12.0, 0, 0}, // the afternoon on the same dial
      {10, 0.125, 10 / 43200.0, 0, 10 / 60.0 + std::exp(-1.0) * 0.012}, // the overshoot's peak
  };
  for (const Case& c : cases) {
    auto a = StationClockScene::angles(c.seconds, c.tick);
    EXPECT_NEAR(a.hour, c.hour * kTurn, 1e-12) << c.seconds;
    EXPECT_NEAR(a.minute, c.minute * kTurn, 1e-12) << c.seconds;
    EXPECT_NEAR(a.second, c.second * kTurn, 1e-12) << c.seconds;
  }
  // The minute hand stands for the whole minute; the hour hand moves a 43200th of a turn a second.
  const double m0 = 7 * 3600 + 12 * 60;
  EXPECT_EQ(StationClockScene::angles(m0, 0.5).minute, StationClockScene::angles(m0 + 59, 0.5).minute);
  EXPECT_NEAR(StationClockScene::angles(m0 + 1, 0.5).hour - StationClockScene::angles(m0, 0.5).hour, kTurn / 43200,
              1e-12);
}

TEST(StationClock, OvershootIsDampedAndGoneAfterAQuarterSecond) {
  struct Case {
    double tick, turns;
  } cases[] = {{0, 0},
               {0.125, std::exp(-1.0) * 0.012},
               {0.2, std::exp(-1.6) * std::sin(0.8 * std::numbers::pi) * 0.012},
               {0.249, std::exp(-8 * 0.249) * std::sin(4 * std::numbers::pi * 0.249) * 0.012},
               {0.25, 0},
               {0.7, 0}};
  for (const Case& c : cases) EXPECT_NEAR(StationClockScene::overshoot(c.tick), c.turns, 1e-15) << c.tick;
  EXPECT_GT(StationClockScene::overshoot(0.2), 0) << "ahead of the mark until it settles";
}

TEST(StationClock, RedrawKeys) {
  struct Case {
    double t;
    int64_t key;
  } cases[] = {{100.0, 1000}, {100.02, 1000}, {100.03, 1001}, {100.24, 1009}, {100.25, 1010}, {100.9, 1010},
               {101.0, 1010}, // the next second's step 0 has the key of this second's step 10
               {101.026, 1011}};
  for (const Case& c : cases) EXPECT_EQ(StationClockScene::keyAt(c.t), c.key) << c.t;
}

TEST(StationClock, TenRedrawsASecondWithOrWithoutTheSecondHand) {
  for (bool seconds : {true, false}) {
    auto clock = clockAt(6, 0, 0);
    StationClockScene scene(nullptr, settingsWith({{"seconds", engine::SettingValue::boolean(seconds)}}), 0, *clock);
    scene.resize({1920, 1080}, 1);
    scene.prepare();
    for (int i = 0; i < 230; ++i) { // 1.92 s
      scene.update(1.0 / 120);
      scene.prepare();
    }
    // 6:00:00 steps 0 to 10, then 6:00:01 steps 1 to 10.
    EXPECT_EQ(scene.redraws(), 11 + 10) << seconds;
  }
}

TEST(StationClock, StartsAtAWholeSecondAndRunsOnSceneTime) {
  auto clock = clockAt(10, 20, 30, 900'000'000);
  StationClockScene scene(nullptr, settingsWith(), 0, *clock);
  EXPECT_EQ(scene.clock().startSeconds(), 10 * 3600 + 20 * 60 + 30);
  // At playback speed 2 the driver hands over twice the time: 1 s of wall time is 2 s of clock.
  for (int i = 0; i < 8; ++i) scene.update(2 * 0.125);
  EXPECT_NEAR(scene.clock().now(), 10 * 3600 + 20 * 60 + 32, 1e-9);
}

TEST(StationClock, RegionRepaintsMatchAWholeRedraw) {
  auto clock = clockAt(8, 14, 59); // the minute hand jumps on the way
  StationClockScene scene(nullptr, settingsWith({{"background", engine::SettingValue::choice("concrete")}}), 0, *clock);
  scene.resize({640, 360}, 1);
  scene.prepare();
  double drawnAt = 0;
  for (int i = 0; i < 125; ++i) { // to 8:15:00.08, in the overshoot
    scene.update(1.0 / 120);
    int before = scene.redraws();
    scene.prepare();
    if (scene.redraws() != before) drawnAt = scene.clock().now();
  }
  const double s = std::floor(drawnAt);
  ASSERT_EQ(s, 8 * 3600 + 15 * 60);
  ASSERT_GT(drawnAt - s, 0.025);
  std::vector<uint32_t> incremental(scene.canvas().pixels().begin(), scene.canvas().pixels().end());
  scene.drawAll(s, drawnAt - s);
  const auto d = scenetest::difference(incremental, scene.canvas().pixels());
  EXPECT_LT(d.pixels, 40u);
  EXPECT_LE(d.largest, 16);
}

TEST(StationClock, TheRimsShadowFallsBelowIt) {
  auto clock = clockAt(0, 0, 0);
  StationClockScene scene(nullptr, settingsWith({{"background", engine::SettingValue::choice("concrete")}}), 0, *clock);
  scene.resize({1920, 1080}, 1); // 2560 × 1440; R = 0.8 × 1440 × 0.47 = 541.44 about (1280, 720)
  scene.prepare();
  const auto& c = scene.canvas();
  const int above = brightness(c.pixel(1280, 720 - 541 - 12)), below = brightness(c.pixel(1280, 720 + 541 + 12));
  EXPECT_LT(below, above - 30);
  EXPECT_EQ(c.pixel(5, 5), 0xFF8E8F8Cu) << "the background far from the clock";
  EXPECT_EQ(scene.style().color.x, 0x8E / 255.0f);
}
