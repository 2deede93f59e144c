// The travel alarm's model: hand angles (the alarm hand included), the case colours, one redraw a
// second from a whole-second start, region repaints, and the case's shadow below it.
#include "scenes/travel-alarm/TravelAlarmScene.h"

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

// Resolves `stored` against the schema, so omitted settings take their defaults.
engine::SceneSettings settingsWith(std::map<std::string, engine::SettingValue> stored = {}) {
  return engine::SceneSettings(TravelAlarmScene::descriptor().settings, stored);
}

} // namespace

// Alarm 19.5 falls on a 12-hour dial at 7.5 / 12 turn. At 10:30:30, the hour hand is 10.5 / 12 +
// 30 / 43200 turn, the minute hand 30.5 / 60 and the second hand 30 / 60.
TEST(TravelAlarm, HandAngles) {
  auto clock = clockAt(0, 0, 0);
  struct Case {
    double alarm, seconds;
    double alarmTurns, hour, minute, second;
  } cases[] = {
      {7, 0, 7 / 12.0, 0, 0, 0},
      {19.5, 0, 7.5 / 12, 0, 0, 0}, // half way between 7 and 8
      {0, 10 * 3600 + 30 * 60 + 30, 0, 10.5 / 12 + 30 / 43200.0, 30.5 / 60, 0.5},
      {23.75, 23 * 3600 + 59 * 60 + 59, 11.75 / 12, (11 * 3600 + 59 * 60 + 59) / 43200.0, (59 * 60 + 59) / 3600.0,
       59 / 60.0},
  };
  for (const Case& c : cases) {
    TravelAlarmScene scene(nullptr, settingsWith({{"alarm", engine::SettingValue::number(c.alarm)}}), 0, *clock);
    auto a = scene.angles(c.seconds);
    EXPECT_NEAR(a.alarm, c.alarmTurns * kTurn, 1e-12) << c.alarm;
    EXPECT_NEAR(a.hour, c.hour * kTurn, 1e-9) << c.seconds;
    EXPECT_NEAR(a.minute, c.minute * kTurn, 1e-9) << c.seconds;
    EXPECT_NEAR(a.second, c.second * kTurn, 1e-12) << c.seconds;
  }
}

// Chrome counts as a dark case and shares black's background.
TEST(TravelAlarm, CaseColours) {
  auto clock = clockAt(0, 0, 0);
  struct Case {
    const char* value;
    bool dark;
    uint32_t background;
  } cases[] = {{"black", true, 0xFF16171A}, {"white", false, 0xFFDAD8D2}, {"chrome", true, 0xFF16171A}};
  for (const Case& c : cases) {
    TravelAlarmScene scene(nullptr, settingsWith({{"case", engine::SettingValue::choice(c.value)}}), 0, *clock);
    EXPECT_EQ(scene.dark(), c.dark) << c.value;
    EXPECT_EQ(scene.background(), c.background) << c.value;
  }
}

TEST(TravelAlarm, OneRedrawASecondFromAWholeSecond) {
  // The start of 7:59:58.75 is kept as the whole second 7:59:58.
  auto clock = clockAt(7, 59, 58, 750'000'000);
  TravelAlarmScene scene(nullptr, settingsWith(), 0, *clock);
  EXPECT_EQ(scene.clock().startSeconds(), 7 * 3600 + 59 * 60 + 58);
  scene.resize({1920, 1080}, 1);
  scene.prepare();
  // From 7:59:58.0, 300 frames of 1/120 s reach 8:00:00.5. The first prepare plus seconds 59 and 0
  // give 3 redraws.
  for (int i = 0; i < 300; ++i) { // 2.5 s
    scene.update(1.0 / 120);
    scene.prepare();
  }
  EXPECT_EQ(scene.redraws(), 3);
  // A new size must repaint even though the second has not changed.
  scene.resize({1280, 720}, 1);
  scene.prepare();
  EXPECT_EQ(scene.redraws(), 4) << "a resize redraws within the same second";
}

TEST(TravelAlarm, RegionRepaintsMatchAWholeRedraw) {
  auto clock = clockAt(11, 59, 58);
  TravelAlarmScene scene(nullptr, settingsWith({{"case", engine::SettingValue::choice("white")}}), 0, *clock);
  scene.resize({640, 360}, 1);
  scene.prepare();
  // Four quarter-second updates per pass, three passes, take 11:59:58 to 12:00:01, so every hand
  // repaints across noon.
  for (int i = 0; i < 3; ++i) { // through noon
    scene.update(0.25);
    scene.update(0.25);
    scene.update(0.25);
    scene.update(0.25);
    scene.prepare();
  }
  const double s = std::floor(scene.clock().now());
  ASSERT_EQ(s, 12 * 3600 + 1);
  // Copied first, because drawAll repaints the same canvas.
  std::vector<uint32_t> incremental(scene.canvas().pixels().begin(), scene.canvas().pixels().end());
  scene.drawAll(s);
  const auto d = scenetest::difference(incremental, scene.canvas().pixels());
  EXPECT_LT(d.pixels, 40u);
  EXPECT_LE(d.largest, 16);
}

TEST(TravelAlarm, TheCasesShadowFallsBelowIt) {
  auto clock = clockAt(0, 0, 0);
  TravelAlarmScene scene(nullptr, settingsWith({{"case", engine::SettingValue::choice("white")}}), 0, *clock);
  scene.resize({1920, 1080}, 1);
  scene.prepare();
  const auto box = scene.caseRect();
  const auto& c = scene.canvas();
  const int x = int(box.midX());
  // Compares brightness 20 px above and 20 px below the case at its horizontal middle; below must
  // be darker by more than 30.
  const int above = brightness(c.pixel(x, int(box.minY()) - 20)), below = brightness(c.pixel(x, int(box.maxY()) + 20));
  EXPECT_LT(below, above - 30);
}
