// The live preview's renderer on llvmpipe: frame steps, rebuilds only on a change of scene,
// settings or seed, and frames read back at the asked size.
#include "app/preview/PreviewRenderer.h"
#include "engine/LiveInstances.h"
#include "engine/MetalSupport.h"
#include "engine/gpu/Gpu.h"
#include "engine/SceneDriver.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace noctivar;
namespace testing_ = noctivar::testing;

TEST(PreviewRenderer, FirstStepAfterABuildIsOneSixtiethAndGapsAreCapped) {
  app::PreviewRenderer r;
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  ASSERT_NE(pipes, nullptr);
  r.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 7);
  EXPECT_DOUBLE_EQ(r.nextDt(500), 1.0 / 60); // whatever time has passed
  EXPECT_DOUBLE_EQ(r.nextDt(500.02), 500.02 - 500);
  EXPECT_DOUBLE_EQ(r.nextDt(507), 0.1); // a pause of seconds counts as 0.1
  r.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 8);
  EXPECT_DOUBLE_EQ(r.nextDt(900), 1.0 / 60);
}

TEST(PreviewRenderer, RebuildsOnlyOnChangeAndDrawsFrames) {
  app::PreviewRenderer r;
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  engine::SceneSettings settings(pipes->descriptor().settings, {});
  EXPECT_TRUE(r.configure(*pipes, settings, 1));
  if (!r.hasDriver()) GTEST_SKIP() << "no GPU device";
  EXPECT_FALSE(r.configure(*pipes, settings, 1));
  EXPECT_EQ(r.builds(), 1);
  settings.values()["playbackSpeed"] = engine::SettingValue::number(2);
  EXPECT_TRUE(r.configure(*pipes, settings, 1));
  EXPECT_EQ(r.driver()->playbackSpeed(), 2);
  EXPECT_EQ(r.builds(), 2);

  auto frame = r.frame(160, 90, 2.0, 10.0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 160);
  EXPECT_EQ(frame->height, 90);
  EXPECT_EQ(r.driver()->pointSize().width, 80); // pixels over the scale
  EXPECT_TRUE(r.frame(200, 100, 1.0, 10.1)); // a new size is a new target, not a new scene
  EXPECT_EQ(r.builds(), 2);
  r.dismantle();
  EXPECT_FALSE(r.hasDriver());
  EXPECT_FALSE(r.frame(160, 90, 2.0, 10.2));
}

// The preview's thread lives on (the app's main thread): visiting scene after scene must not keep
// every scene's programs.
TEST(PreviewRenderer, AScenesProgramsGoWhenAnotherSceneOrNoneIsShown) {
  auto* device = engine::MetalSupport::device();
  if (!device) GTEST_SKIP() << "no GPU device";
  const auto& catalogue = scenes::catalogue();
  const auto* pipes = engine::SceneRegistry::type(catalogue, "pipes");
  const auto* clock = engine::SceneRegistry::type(catalogue, "binary-clock");
  const int64_t before = device->programsAlive();
  app::PreviewRenderer r;
  r.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 1);
  ASSERT_TRUE(r.frame(64, 36, 1.0, 1.0));
  const int64_t withPipes = device->programsAlive();
  EXPECT_GT(withPipes, before);
  // A settings change of the same scene keeps them: nothing is linked again.
  const uint64_t linked = device->programsLinked();
  r.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 2);
  ASSERT_TRUE(r.frame(64, 36, 1.0, 1.1));
  EXPECT_EQ(device->programsLinked(), linked);

  r.configure(*clock, engine::SceneSettings(clock->descriptor().settings, {}), 1);
  ASSERT_TRUE(r.frame(64, 36, 1.0, 1.2));
  const int64_t withClock = device->programsAlive();
  app::PreviewRenderer other; // pipes again, built and dropped while the clock shows
  other.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 1);
  other.dismantle();
  EXPECT_EQ(device->programsAlive(), withClock);
  r.dismantle();
  EXPECT_LE(device->programsAlive(), before);
}

TEST(PreviewRenderer, OneFrameIsInFlightAtATimeAndHandedOverOnce) {
  app::PreviewRenderer r;
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  r.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 1);
  if (!r.hasDriver()) GTEST_SKIP() << "no GPU device";
  std::atomic<int> finished{0};
  EXPECT_TRUE(r.draw(160, 90, 1.0, 10.0, [&] { ++finished; }));
  EXPECT_FALSE(r.draw(160, 90, 1.0, 10.1)); // the first is still in flight (or not yet taken)
  EXPECT_EQ(r.framesCommitted(), 1);
  std::optional<app::BitmapImage> image;
  ASSERT_TRUE(testing_::waitUntil([&] { return (image = r.takeFrame()).has_value(); }));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(image->width, 160);
  EXPECT_FALSE(r.takeFrame()); // once
  EXPECT_FALSE(r.frameInFlight());
  EXPECT_TRUE(r.draw(160, 90, 1.0, 10.2));
  // A rebuild drops the old scene's frame instead of showing it.
  r.configure(*pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 2);
  EXPECT_FALSE(r.frameInFlight());
  EXPECT_FALSE(r.takeFrame());
}
