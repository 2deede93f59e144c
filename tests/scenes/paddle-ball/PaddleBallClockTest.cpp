// Paddle ball's clock mode with an injected clock: the shown time, forced misses at a change of
// minute or hour, and a clock that follows the playback speed.
#include "scenes/paddle-ball/PaddleBallScene.h"

#include "engine/SceneDriver.h"
#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace noctivar;
using namespace noctivar::scenes;
using engine::SceneSettings;
using engine::SettingValue;
using Shown = PaddleBallGame::Shown;
using Side = PaddleBallGame::Side;

namespace {

SceneSettings settings(std::map<std::string, SettingValue> stored = {}) {
  return SceneSettings(PaddleBallScene::descriptor().settings, stored);
}

// Runs until the next point, at most `seconds` of simulated time; true when one was scored.
bool runToPoint(PaddleBallScene& scene, double seconds) {
  const int64_t before = scene.game().points();
  for (int i = 0; i < int(seconds * 120) && scene.game().points() == before; ++i) scene.update(1.0 / 120);
  return scene.game().points() > before;
}

platform::FakeClock* drivenClock = nullptr;

} // namespace

TEST(PaddleBallClock, ShowsHoursAndMinutesIn24Or12HourForm) {
  struct Case {
    int h, m, s;
    Shown h24, h12;
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0}, {12, 0}},    {0, 59, 59, {0, 59}, {12, 59}}, {1, 0, 0, {1, 0}, {1, 0}},
      {11, 59, 0, {11, 59}, {11, 59}}, {12, 0, 0, {12, 0}, {12, 0}}, {13, 5, 30, {13, 5}, {1, 5}},
      {23, 59, 59, {23, 59}, {11, 59}},
  };
  for (const Case& c : cases) {
    const double t = c.h * 3600 + c.m * 60 + c.s;
    EXPECT_EQ(PaddleBallGame::shownTime(t, true), c.h24) << c.h << ":" << c.m;
    EXPECT_EQ(PaddleBallGame::shownTime(t, false), c.h12) << c.h << ":" << c.m;
    EXPECT_EQ(PaddleBallGame::shownTime(t + 0.999, true), c.h24) << "the fraction is dropped";
  }
  EXPECT_EQ(PaddleBallGame::shownTime(86400 * 3 + 61, true), (Shown{0, 1})) << "days wrap";
  EXPECT_EQ(PaddleBallGame::shownTime(std::numeric_limits<double>::quiet_NaN(), true), (Shown{0, 0}));
  EXPECT_EQ(PaddleBallGame::shownTime(1e300, true), PaddleBallGame::shownTime(9e18, true))
      << "a huge time saturates instead of overflowing";
}

TEST(PaddleBallClock, ReadsTheInjectedClockOnce) {
  platform::FakeClock clock;
  clock.setLocalTime({13, 5, 42, 500'000'000});
  PaddleBallScene twelve(nullptr, settings({{"hour24", SettingValue::boolean(false)}}), 1, clock);
  EXPECT_DOUBLE_EQ(twelve.game().startSeconds(), 13 * 3600 + 5 * 60 + 42);
  EXPECT_EQ(twelve.game().leftScore(), 1);
  EXPECT_EQ(twelve.game().rightScore(), 5);
  clock.advance(3600); // the wall clock moves on; the scene keeps its own time
  twelve.update(0.25);
  EXPECT_EQ(twelve.game().shownTime(), (Shown{1, 5}));
  EXPECT_FALSE(twelve.game().mustMiss());
}

TEST(PaddleBallClock, ElevenOClockForcesTheRightPaddleToMiss) {
  platform::FakeClock clock;
  clock.setLocalTime({10, 59, 58, 0});
  PaddleBallScene scene(nullptr, settings(), 96624215, clock);
  EXPECT_EQ(scene.game().leftScore(), 10);
  EXPECT_EQ(scene.game().rightScore(), 59);
  // Until 11:00 the rally goes on; then both the minute and the hour are out of date.
  for (int i = 0; i < 2 * 120; ++i) scene.update(1.0 / 120);
  ASSERT_EQ(scene.game().points(), 0) << "no point yet in this rally";
  EXPECT_EQ(scene.game().mustMiss(), Side::right) << "the hour wins";
  ASSERT_TRUE(runToPoint(scene, 10));
  EXPECT_GT(scene.game().velocity().x, 0) << "the left scored: the ball is served to the right";
  EXPECT_EQ(scene.game().leftScore(), 11);
  EXPECT_EQ(scene.game().rightScore(), 0);
  EXPECT_FALSE(scene.game().mustMiss());
}

TEST(PaddleBallClock, ANewMinuteForcesTheLeftPaddleToMiss) {
  platform::FakeClock clock;
  clock.setLocalTime({21, 14, 59, 0});
  PaddleBallScene scene(nullptr, settings({{"hour24", SettingValue::boolean(false)}}), 5, clock);
  EXPECT_EQ(scene.game().leftScore(), 9);
  for (int i = 0; i < 121; ++i) scene.update(1.0 / 120);
  ASSERT_EQ(scene.game().points(), 0);
  EXPECT_EQ(scene.game().mustMiss(), Side::left);
  ASSERT_TRUE(runToPoint(scene, 10));
  EXPECT_LT(scene.game().velocity().x, 0) << "the right scored";
  EXPECT_EQ(scene.game().leftScore(), 9);
  EXPECT_EQ(scene.game().rightScore(), 15);
}

TEST(PaddleBallClock, PlaybackSpeedTwoRunsTheClockTwiceAsFast) {
  platform::FakeClock clock;
  clock.setLocalTime({10, 0, 0, 0});
  drivenClock = &clock;
  const engine::SceneType type{&PaddleBallScene::descriptor, [](gpu::Device* device, const SceneSettings& s,
                                                                uint64_t seed) -> std::unique_ptr<engine::Scene> {
                                 return std::make_unique<PaddleBallScene>(device, s, seed, *drivenClock);
                               }};
  engine::SceneDriver driver(type, nullptr, settings({{"playbackSpeed", SettingValue::number(2)}}), 7);
  ASSERT_EQ(driver.playbackSpeed(), 2);
  auto& scene = static_cast<PaddleBallScene&>(driver.scene());
  // Two minutes and five seconds of wall time, driven as the renderer drives it (elapsed time ×
  // playback speed): the scene's clock shows four minutes and ten seconds later.
  for (int i = 0; i < 60 * 125; ++i) {
    clock.advance(1.0 / 60);
    driver.scene().update(driver.playbackSpeed() / 60);
  }
  EXPECT_EQ(clock.localTime().minute, 2);
  EXPECT_EQ(scene.game().shownTime(), (Shown{10, 4}));
  if (scene.game().mustMiss()) {
    ASSERT_TRUE(runToPoint(scene, 10));
  }
  EXPECT_EQ(scene.game().leftScore(), 10);
  EXPECT_EQ(scene.game().rightScore(), 4);
  drivenClock = nullptr;
}
