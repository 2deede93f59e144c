// The binary clock's model: the time's parts, the bit grids, the fade, redraw counts, midnight, and
// region repaints that give the same picture as painting it whole.
#include "scenes/binary-clock/BinaryClockScene.h"

#include "../support/ClockFixtures.h"
#include "../support/PictureDifference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace noctivar;
using namespace noctivar::scenes;
using scenetest::clockAt;
using Parts = BinaryClockScene::Parts;
using Line = BinaryClockScene::Line;

namespace {

// Only the given values are stored; every other setting takes the descriptor's default.
engine::SceneSettings settingsWith(std::map<std::string, engine::SettingValue> stored = {}) {
  return engine::SceneSettings(BinaryClockScene::descriptor().settings, stored);
}

// Copies the pixels, so a later repaint cannot change the snapshot.
std::vector<uint32_t> pixelsOf(const engine::PixelCanvas& c) { return {c.pixels().begin(), c.pixels().end()}; }

} // namespace

// The fraction is dropped, so 42.9 shows as second 42.
TEST(BinaryClock, PartsOfTheDay) {
  // In 12-hour mode both hour 0 and hour 12 show 12, and hour 13 shows 1. Times before 0 or from
  // 86400 on wrap into the day.
  struct Case {
    double seconds;
    bool hours24;
    Parts expected;
  } cases[] = {
      {0, true, {0, 0, 0}},
      {13 * 3600 + 7 * 60 + 42.9, true, {13, 7, 42}},
      {86399, true, {23, 59, 59}},
      {86400 + 5, true, {0, 0, 5}}, // the scene's time runs on past midnight
      {-1, true, {23, 59, 59}},     // the second before midnight, for the fade at 0:00:00
      {0, false, {12, 0, 0}},       // midnight and noon show 12
      {12 * 3600, false, {12, 0, 0}},
      {13 * 3600, false, {1, 0, 0}},
      {11 * 3600 + 59 * 60, false, {11, 59, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(BinaryClockScene::parts(c.seconds, c.hours24), c.expected) << c.seconds;
}

TEST(BinaryClock, GridsOfColumnsAndRows) {
  // Each Line is a bit count and a value. Columns give one line per digit: 2 in 2 bits, 3 in 4, 5
  // in 3, 9 in 4, 4 in 3, 8 in 4. Rows give three 6-bit lines holding whole values. Passing false
  // as the last argument leaves out the seconds.
  const Parts p{23, 59, 48};
  EXPECT_EQ(BinaryClockScene::grid(p, false, true),
            (std::vector<Line>{{2, 2}, {4, 3}, {3, 5}, {4, 9}, {3, 4}, {4, 8}}));
  EXPECT_EQ(BinaryClockScene::grid(p, false, false), (std::vector<Line>{{2, 2}, {4, 3}, {3, 5}, {4, 9}}));
  EXPECT_EQ(BinaryClockScene::grid(p, true, true), (std::vector<Line>{{6, 23}, {6, 59}, {6, 48}}));
  EXPECT_EQ(BinaryClockScene::grid(p, true, false), (std::vector<Line>{{6, 23}, {6, 59}}));
}

TEST(BinaryClock, LedsPerLayout) {
  auto clock = clockAt(0, 0, 0);
  struct Case {
    const char* layout;
    bool seconds;
    size_t leds;
  } cases[] = {{"columns", true, 20}, {"columns", false, 13}, {"rows", true, 18}, {"rows", false, 12}};
  for (const Case& c : cases) {
    BinaryClockScene scene(nullptr,
                           settingsWith({{"layout", engine::SettingValue::choice(c.layout)},
                                         {"seconds", engine::SettingValue::boolean(c.seconds)}}),
                           0, *clock);
    EXPECT_EQ(scene.leds(0, 1).size(), c.leds) << c.layout << " " << c.seconds;
  }
}

TEST(BinaryClock, TheHighestBitIsFirstAndChangedBitsFade) {
  auto clock = clockAt(0, 0, 0);
  BinaryClockScene scene(nullptr, settingsWith({{"layout", engine::SettingValue::choice("rows")}}), 0, *clock);
  // 10:41:16 after 10:41:15 (rows of 6: 001010 101001 010000 after 001111).
  const double t = 10 * 3600 + 41 * 60 + 16;
  // With fade 0.25, a bit turning on shows 0.25 and a bit turning off shows 1 − 0.25 = 0.75. A bit
  // that stays off shows 0.
  auto leds = scene.leds(t, 0.25);
  ASSERT_EQ(leds.size(), 18u);
  std::vector<double> seconds;
  for (const auto& led : leds)
    if (led.line == 2) seconds.push_back(led.brightness);
  EXPECT_EQ(seconds, (std::vector<double>{0, 0.25, 0.75, 0.75, 0.75, 0.75}))
      << "bit 4 fades in, bits 3 to 0 fade out";
  // The first LED is the highest bit, and x grows from there.
  EXPECT_EQ(leds[0].bit, 5);
  EXPECT_LT(leds[0].x, leds[1].x);
}

TEST(BinaryClock, AtMidnightThePreviousSecondIsTheDayBefore) {
  auto clock = clockAt(0, 0, 0);
  BinaryClockScene scene(nullptr, settingsWith(), 0, *clock);
  EXPECT_EQ(scene.clock().startSeconds(), 0);
  // 0:00:00 after 23:59:59: every LED lit at 23:59:59 (2, 3, 5, 9, 5, 9: eleven bits) fades out.
  int fading = 0, dark = 0;
  // At fade 0.5 a fading-out bit shows 1 − 0.5, which is exactly 0.5.
  for (const auto& led : scene.leds(0, 0.5)) {
    fading += led.brightness == 0.5;
    dark += led.brightness == 0;
  }
  EXPECT_EQ(fading, 11);
  EXPECT_EQ(dark, 20 - 11);
}

TEST(BinaryClock, StartsAtTheLocalTimeWithItsFractionAndFollowsSceneTime) {
  auto clock = clockAt(21, 5, 9, 250'000'000);
  BinaryClockScene scene(nullptr, settingsWith(), 0, *clock);
  // The quarter-second fraction of the local time is kept.
  EXPECT_DOUBLE_EQ(scene.clock().startSeconds(), 21 * 3600 + 5 * 60 + 9.25);
  for (int i = 0; i < 8; ++i) scene.update(0.25); // two seconds of scene time (at any playback speed)
  // 9.25 + 2 s of scene time is 11.25, which shows as second 11.
  EXPECT_EQ(BinaryClockScene::parts(scene.clock().now(), true), (Parts{21, 5, 11}));
}

TEST(BinaryClock, RedrawKeys) {
  struct Case {
    double t;
    int64_t key;
  } cases[] = {{100.0, 10000}, {100.09, 10006}, {100.179, 10011}, {100.18, 10099}, {100.99, 10099}, {101.0, 10100}};
  for (const Case& c : cases) EXPECT_EQ(BinaryClockScene::keyAt(c.t), c.key) << c.t;
}

TEST(BinaryClock, ThirteenRedrawsASecondAndOneAfterEveryResize) {
  auto clock = clockAt(9, 30, 0);
  BinaryClockScene scene(nullptr, settingsWith(), 0, *clock);
  scene.resize({1920, 1080}, 1);
  // The first prepare after a resize always redraws.
  scene.prepare();
  EXPECT_EQ(scene.redraws(), 1);
  scene.prepare();
  EXPECT_EQ(scene.redraws(), 1) << "same key, no redraw";
  // Time starts at 9:30:00.0, and each 1/120 s step is shorter than a key step, so every key is
  // reached. The first second adds keys 1 to 11 and then 99, 12 redraws; the next adds all 13.
  for (int i = 0; i < 230; ++i) { // 1.92 s at 120 frames a second
    scene.update(1.0 / 120);
    scene.prepare();
  }
  EXPECT_EQ(scene.redraws(), 1 + 12 + 13);
  // A resize forces a redraw even though the key is unchanged.
  scene.resize({1280, 720}, 1);
  scene.prepare();
  EXPECT_EQ(scene.redraws(), 27) << "a resize redraws within the same second";
}

TEST(BinaryClock, ZoomBeyondTheCanvasStopsThePositionSliders) {
  auto clock = clockAt(0, 0, 0);
  // At size 200 the grid is larger than the canvas, so x and y move nothing.
  BinaryClockScene centred(nullptr, settingsWith({{"size", engine::SettingValue::number(200)}}), 0, *clock);
  BinaryClockScene moved(nullptr,
                         settingsWith({{"size", engine::SettingValue::number(200)},
                                       {"x", engine::SettingValue::number(1)},
                                       {"y", engine::SettingValue::number(-1)}}),
                         0, *clock);
  // At the default size, x = 1 pushes the grid all the way to the right edge.
  BinaryClockScene small(nullptr, settingsWith({{"x", engine::SettingValue::number(1)}}), 0, *clock);
  EXPECT_DOUBLE_EQ(centred.leds(0, 1)[0].x, moved.leds(0, 1)[0].x);
  EXPECT_DOUBLE_EQ(centred.leds(0, 1)[0].y, moved.leds(0, 1)[0].y);
  BinaryClockScene smallCentred(nullptr, settingsWith(), 0, *clock);
  // At 70 % with labels the grid is 8.2 × 5.2 cells of 0.7 × 1440 × 0.8 / 5.2 on the 2560 × 1440
  // canvas, leaving 1280 − 4.1 cells on each side: x = 1 takes all of it.
  const double cell = 0.7 * 1440 * 0.8 / 5.2;
  EXPECT_NEAR(small.leds(0, 1)[0].x - smallCentred.leds(0, 1)[0].x, 1280 - 4.1 * cell, 1e-6);
}

TEST(BinaryClock, RegionRepaintsMatchAWholeRedraw) {
  for (const char* layout : {"columns", "rows"}) {
    // The clock starts at 12:59:58.9. 72 steps of 1/60 s reach 13:00:00.1, inside the 0.18 s fade,
    // and drawnAt keeps the time of the last redraw.
    auto clock = clockAt(12, 59, 58, 900'000'000);
    BinaryClockScene scene(nullptr, settingsWith({{"layout", engine::SettingValue::choice(layout)}}), 0, *clock);
    scene.resize({640, 360}, 1);
    scene.prepare();
    double drawnAt = 0;
    for (int i = 0; i < 72; ++i) { // across 12:59:59 into the fade to 13:00:00
      scene.update(1.0 / 60);
      int before = scene.redraws();
      scene.prepare();
      if (scene.redraws() != before) drawnAt = scene.clock().now();
    }
    ASSERT_EQ(BinaryClockScene::parts(drawnAt, true), (Parts{13, 0, 0}));
    const double s = std::floor(drawnAt), fade = (drawnAt - s) / 0.18;
    ASSERT_GT(fade, 0);
    ASSERT_LT(fade, 1);
    auto incremental = pixelsOf(scene.canvas());
    // The whole canvas is repainted at the same second and fade, to compare with what the region
    // repaints left.
    scene.drawAll(s, fade);
    auto whole = pixelsOf(scene.canvas());
    const auto d = scenetest::difference(whole, incremental);
    // The two pictures may differ at a few edge pixels: fewer than 40 pixels, and no difference
    // larger than 16.
    EXPECT_LT(d.pixels, 40u) << layout;
    EXPECT_LE(d.largest, 16) << layout;
  }
}
