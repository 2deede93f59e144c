// Catalogue selection, the generator, the fixed step, the driver and the live-instance counters.
#include "engine/AppSettings.h"
#include "engine/FixedStep.h"
#include "engine/LiveInstances.h"
#include "platform/log/Log.h"
#include "engine/SceneDriver.h"
#include "engine/SceneRandom.h"
#include "engine/SceneRegistry.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace noctivar::engine;
using namespace noctivar::platform;

namespace {

// A test scene that records what reaches it.
struct Calls {
  // Each resize call's size and scale, in order of arrival.
  std::vector<std::pair<Size, double>> resizes;
  // Sum of every dt passed to update.
  double updated = 0;
};
// Global pointer the fake scenes report to. While it is null, calls are dropped.
Calls* calls = nullptr;

// N picks the id: 0 gives "pipes", 1 gives "snake", anything else "orbs". The three instantiations
// therefore form a catalogue with distinct ids.
template <int N> struct FakeScene : Scene {
  // A function-local static built once per instantiation, so the returned reference stays valid
  // for the whole run.
  static const SceneDescriptor& descriptor() {
    static const SceneDescriptor d{N == 0 ? "pipes" : N == 1 ? "snake" : "orbs", "Fake", "NOCTIVAR", "1.0",
                                   "A test scene.", {playbackSpeedSpec()}, 0};
    return d;
  }
  // Device, settings and seed are ignored. The driver tests pass a null device.
  FakeScene(noctivar::gpu::Device*, const SceneSettings&, uint64_t) {}
  void resize(Size size, double scale) override {
    if (calls) calls->resizes.emplace_back(size, scale);
  }
  void update(double dt) override {
    if (calls) calls->updated += dt;
  }
  void render(noctivar::gpu::RenderPassDescriptor&, noctivar::gpu::CommandBuffer&) override {}
};

// The catalogue order is pipes, snake, orbs, and the registry tests index into it by that order.
const SceneType catalogue[] = {sceneType<FakeScene<0>>(), sceneType<FakeScene<1>>(), sceneType<FakeScene<2>>()};

} // namespace

// The generator must reproduce SplitMix64 exactly. The two constants are the reference outputs for
// seed 0.
TEST(SceneRandom, MatchesTheSplitMix64Reference) {
  SceneRandom r(0);
  EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
  SceneRandom s(0);
  // integer(n) with n below 1 returns 0 and leaves the state untouched.
  EXPECT_EQ(s.integer(0), 0);
  EXPECT_EQ(s.integer(-3), 0);
  EXPECT_EQ(s.state(), 0u) << "n below 1 draws nothing";
  // For a positive n, integer takes the next raw output modulo n.
  EXPECT_EQ(static_cast<uint64_t>(s.integer(1000)), 0xE220A8397B1DCDAFull % 1000);

  // unit() must stay in [0, 1) across many draws, never reaching 1.
  SceneRandom u(42);
  for (int i = 0; i < 10000; ++i) {
    double x = u.unit();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
}

// Lookup compares ids exactly: a different case or an empty id gives null.
TEST(SceneRegistry, LooksUpByExactId) {
  EXPECT_EQ(SceneRegistry::type(catalogue, "snake"), &catalogue[1]);
  EXPECT_EQ(SceneRegistry::type(catalogue, "Snake"), nullptr);
  EXPECT_EQ(SceneRegistry::type(catalogue, ""), nullptr);
}

// Without shuffle, an unknown selection falls back to "pipes" without a draw. With shuffle, the
// pool is the catalogue entries whose ids appear in the playlist.
TEST(SceneRegistry, ResolvesSelectionShufflePoolAndFallback) {
  AppSettings s;
  SceneRandom r(0);
  s.selectedSceneID = "nope";
  EXPECT_EQ(SceneRegistry::resolve(catalogue, s, r), &catalogue[0]);
  EXPECT_EQ(r.state(), 0u);
  s.selectedSceneID = "orbs";
  EXPECT_EQ(SceneRegistry::resolve(catalogue, s, r), &catalogue[2]);

  s.shuffle = true;
  s.enabledSceneIDs = {"x", "y"};
  // No playlist id exists in the catalogue, so the pool is empty and the "pipes" fallback applies
  // with no draw.
  EXPECT_EQ(SceneRegistry::resolve(catalogue, s, r), &catalogue[0]);
  EXPECT_EQ(r.state(), 0u) << "an empty pool draws nothing";

  // Playlist order plays no part: the pool is [snake, orbs] in catalogue order, and seed 0's first
  // draw modulo 2 picks its first member.
  s.enabledSceneIDs = {"orbs", "snake", "orbs"};
  // Pins the draw the next expectation depends on: seed 0 gives 1 for n = 2.
  ASSERT_EQ(SceneRandom(0).integer(2), 1);
  SceneRandom r0(0);
  EXPECT_EQ(SceneRegistry::resolve(catalogue, s, r0), &catalogue[2]);
  EXPECT_NE(r0.state(), 0u);

  // An empty playlist draws from the whole catalogue: seed 0 mod 3.
  s.enabledSceneIDs.clear();
  SceneRandom r1(0);
  // With three entries the index is the first raw output modulo 3.
  EXPECT_EQ(SceneRegistry::resolve(catalogue, s, r1), &catalogue[0xE220A8397B1DCDAFull % 3]);

  // Without "pipes" in the catalogue there is no fallback.
  s.shuffle = false;
  s.selectedSceneID = "nope";
  // Dropping the first entry removes pipes, so an unknown selection gives null.
  EXPECT_EQ(SceneRegistry::resolve(std::span(catalogue).subspan(1), s, r1), nullptr);
}

// advance adds the elapsed time to an accumulator and calls back once per whole step. One second
// at 1/120 s would give 120 ticks, but the input is capped at a quarter second, which gives 30.
TEST(FixedStep, LimitsEachUpdateToAQuarterSecond) {
  FixedStep step(1.0 / 120);
  int ticks = 0;
  step.advance(1.0, [&](double) { ++ticks; });
  EXPECT_EQ(ticks, 30);
  const double left = step.accumulator();
  EXPECT_LT(left, step.step());
  // Negative and NaN intervals are ignored whole, leaving the accumulator unchanged.
  step.advance(-0.5, [&](double) { ++ticks; });
  step.advance(std::numeric_limits<double>::quiet_NaN(), [&](double) { ++ticks; });
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(step.accumulator(), left);
  // 0.004 alone is under a step of about 0.00833. With 0.005 more, the sum of 0.009 passes it and
  // one tick runs.
  step.advance(0.004, [&](double) { ++ticks; });
  step.advance(0.005, [&](double) { ++ticks; });
  EXPECT_EQ(ticks, 31);
}

// The driver counts its scene id in LiveInstances for its lifetime. It divides the pixel size by
// the scale before passing it on, and forwards only when size or scale changes.
TEST(SceneDriver, ForwardsOnlyChangedSizesAndCountsTheInstance) {
  Calls seen;
  calls = &seen;
  // Counting relative to the start keeps the test apart from instances that other tests left
  // alive.
  const auto before = LiveInstances::shared().count("snake");
  {
    SceneDriver driver(catalogue[1], nullptr, SceneSettings({playbackSpeedSpec()}, {}), 7);
    EXPECT_EQ(LiveInstances::shared().count("snake"), before + 1);
    EXPECT_EQ(driver.playbackSpeed(), 1);
    driver.resize(1920, 1080, 2);
    // The same size and scale again is not forwarded.
    driver.resize(1920, 1080, 2);
    driver.resize(1920, 1080, 1);
    ASSERT_EQ(seen.resizes.size(), 2u);
    EXPECT_EQ(seen.resizes[0].first, (Size{960, 540}));
    EXPECT_EQ(seen.resizes[0].second, 2);
    EXPECT_EQ(seen.resizes[1].first, (Size{1920, 1080}));
  }
  // Destruction brings the count back down.
  EXPECT_EQ(LiveInstances::shared().count("snake"), before);
  // A 0 x 0 surface at scale 1 equals the starting state and reaches nothing.
  SceneDriver driver(catalogue[1], nullptr, SceneSettings(), 7);
  driver.resize(0, 0, 1);
  EXPECT_EQ(seen.resizes.size(), 2u);
  // Resetting the global stops later scenes from writing into this local, which goes out of scope
  // on return.
  calls = nullptr;
}

// playbackSpeed reads the value as given: anything but a finite positive number gives 1.
TEST(SceneDriver, SpeedIsOneUnlessAFinitePositiveNumber) {
  struct Case {
    std::optional<SettingValue> value;
    double speed;
  } cases[] = {
      {std::nullopt, 1},
      {SettingValue::number(0), 1},
      {SettingValue::number(-2), 1},
      {SettingValue::number(std::numeric_limits<double>::quiet_NaN()), 1},
      {SettingValue::number(std::numeric_limits<double>::infinity()), 1},
      {SettingValue::boolean(true), 1},
      {SettingValue::number(2.5), 2.5},
  };
  for (const auto& c : cases) {
    SceneSettings s;
    // Writing values directly skips resolve, so the raw value reaches the driver unclamped.
    if (c.value) s.values()["playbackSpeed"] = *c.value;
    EXPECT_EQ(SceneDriver(catalogue[0], nullptr, s, 1).playbackSpeed(), c.speed);
  }
  // A stored 0 passes through resolve first and becomes the slider's minimum.
  SceneSettings resolved({playbackSpeedSpec()}, {{"playbackSpeed", SettingValue::number(0)}});
  EXPECT_EQ(SceneDriver(catalogue[0], nullptr, resolved, 1).playbackSpeed(), 0.25);
}

// A second attach of one display logs a fault with the count. Each detach lowers the count by one.
TEST(LiveInstances, SecondAttachOfADisplayIsAFault) {
  LogCapture log;
  LiveInstances live;
  live.attach("display-1");
  EXPECT_TRUE(log.lines().empty());
  live.attach("display-1");
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"engine", LogLevel::fault, "display display-1 has 2 live scene instances"}}));
  live.detach("display-1");
  EXPECT_EQ(live.displayCount("display-1"), 1);
  live.detach("display-1");
  EXPECT_EQ(live.displayCount("display-1"), 0);

  // Counts are plain signed counters, so decrementing an unseen id goes to -1. After the
  // increments orbs is 0 and snake is 1, which makes the total 1.
  live.decrement("orbs");
  EXPECT_EQ(live.count("orbs"), -1);
  live.increment("orbs");
  live.increment("snake");
  EXPECT_EQ(live.total(), 1);
}
