#include "engine/LiveInstances.h"
#include "platform/log/Log.h"
#include "engine/SceneRandom.h"
#include "engine/SettingSpec.h"
#include "extension/host/HostController.h"
#include "extension/rendering/Layer.h"
#include "extension/rendering/WindowRendering.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "platform/notify/LocalNotificationCenter.h"
#include "platform/screens/FakeScreens.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/Requires.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <thread>

using namespace noctivar;
using namespace noctivar::extension;
using engine::AppSettings;
using platform::LogCapture;

namespace {

template <const char* ID> struct TestScene : engine::Scene {
  TestScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {}
  static const engine::SceneDescriptor& descriptor() {
    static const engine::SceneDescriptor d{ID, ID, "NOCTIVAR", "1.0", "test", {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  void resize(platform::Size, double) override {}
  void update(double) override {}
  void render(gpu::RenderPassDescriptor&, gpu::CommandBuffer&) override {}
};
constexpr char pipesID[] = "pipes";
constexpr char orbsID[] = "orbs";
const engine::SceneType catalogue[] = {engine::sceneType<TestScene<pipesID>>(),
                                       engine::sceneType<TestScene<orbsID>>()};

class FakeLayer final : public Layer {
public:
  void setFrame(platform::Size size) override {
    std::lock_guard g(m);
    frames.push_back(size);
  }
  void setContents(std::shared_ptr<platform::Surface>) override {}
  void commit() override {
    std::lock_guard g(m);
    ++commits;
  }
  std::mutex m;
  std::vector<platform::Size> frames;
  int commits = 0;
};

// A renderer that records what the controller asks of it.
class FakeRenderer final : public WindowRendering {
public:
  explicit FakeRenderer(std::string key, Destination destination, double scale)
      : displayKey(std::move(key)), destination(destination), resolutionScale(scale),
        queue_("com.noctivar.render." + displayKey) {}

  void start(const engine::SceneType& type, const engine::SceneSettings&, uint64_t s, int64_t rate) override {
    std::lock_guard g(m);
    if (stopped) return;
    started = true;
    sceneID = type.descriptor().id;
    seed = s;
    fpsCalls.push_back(rate);
  }
  void resize(const Destination& d, double scale) override {
    std::lock_guard g(m);
    resizes.emplace_back(d, scale);
  }
  void setFPS(int64_t rate) override {
    std::lock_guard g(m);
    fpsCalls.push_back(rate);
  }
  void stop() override {
    queue_.sync([this] {
      std::lock_guard g(m);
      ++stops;
      stopped = true;
    });
  }
  std::shared_ptr<platform::Surface> latestSurface() override { return nullptr; }
  platform::DispatchQueue& queue() override { return queue_; }

  int64_t lastFPS() {
    std::lock_guard g(m);
    return fpsCalls.empty() ? -1 : fpsCalls.back();
  }
  bool isStopped() {
    std::lock_guard g(m);
    return stopped;
  }

  const std::string displayKey;
  const Destination destination;
  const double resolutionScale;
  std::mutex m;
  bool started = false, stopped = false;
  int stops = 0;
  std::string sceneID;
  uint64_t seed = 0;
  std::vector<int64_t> fpsCalls;
  std::vector<std::pair<Destination, double>> resizes;

private:
  platform::DispatchQueue queue_;
};

// Everything the controller touches, under the test's control.
struct Harness {
  platform::FakeClock clock;
  platform::LocalNotificationCenter notifications;
  platform::FakeScreens screens;
  std::mutex m;
  std::optional<AppSettings> fileSettings = AppSettings{};
  EnergyState energy;
  int energyProbes = 0;
  std::deque<uint64_t> randomBytes{111, 222, 333};
  std::vector<int> exits;
  std::vector<std::shared_ptr<FakeRenderer>> made;
  bool failMaking = false;
  std::function<void()> whileMaking; // runs inside the factory, before it returns

  HostEnvironment environment() {
    HostEnvironment env;
    env.clock = &clock;
    env.notifications = &notifications;
    env.screens = &screens;
    env.catalogue = catalogue;
    env.probeEnergy = [this] {
      std::lock_guard g(m);
      ++energyProbes;
      return energy;
    };
    env.readSettings = [this] {
      std::lock_guard g(m);
      return fileSettings;
    };
    env.makeRenderer = [this](const std::string& key, std::shared_ptr<Layer>, const Destination& d,
                              double scale) -> std::shared_ptr<WindowRendering> {
      if (auto hook = std::exchange(whileMaking, nullptr)) hook();
      std::lock_guard g(m);
      if (failMaking) return nullptr;
      auto renderer = std::make_shared<FakeRenderer>(key, d, scale);
      made.push_back(renderer);
      return renderer;
    };
    env.systemRandom = [this] {
      std::lock_guard g(m);
      auto v = randomBytes.front();
      randomBytes.pop_front();
      return v;
    };
    env.exit = [this](int status) {
      std::lock_guard g(m);
      exits.push_back(status);
    };
    return env;
  }

  void setSettings(AppSettings s) {
    std::lock_guard g(m);
    fileSettings = std::move(s);
  }
  int probes() {
    std::lock_guard g(m);
    return energyProbes;
  }
  size_t madeCount() {
    std::lock_guard g(m);
    return made.size();
  }
};

const char* idA = "AAAAAAAA-0000-0000-0000-000000000001";
const char* idB = "BBBBBBBB-0000-0000-0000-000000000002";
const char* idC = "CCCCCCCC-0000-0000-0000-000000000003";

std::shared_ptr<HostedWindow> window(const std::string& id, std::optional<uint32_t> display,
                                     std::string mode = "default", bool preview = false,
                                     platform::Size size = {1280, 720}) {
  RequestContext context;
  context.presentationMode = std::move(mode);
  context.activityState = "active";
  context.isPreview = preview;
  return std::make_shared<HostedWindow>(id, nullptr, std::make_shared<FakeLayer>(), std::make_shared<FakeLayer>(),
                                        std::chrono::system_clock::now(), Destination{size, 2, display}, context);
}

std::shared_ptr<FakeRenderer> fake(const std::shared_ptr<WindowRendering>& r) {
  return std::dynamic_pointer_cast<FakeRenderer>(r);
}

class HostControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    harness.screens.setDisplay(1, {platform::Rect{0, 0, 1920, 1080}, std::string("11111111-2222-3333-4444-555555555555")});
    harness.screens.setDisplay(2, {platform::Rect{1920, 0, 1920, 1080}, std::nullopt});
    controller = std::make_unique<HostController>(harness.environment());
    controller->start();
  }
  // Twice: the work of a notification is queued behind the notification itself.
  void drainPolicy() {
    for (int i = 0; i < 2; ++i) controller->policyQueue().sync([] {});
  }

  Harness harness;
  LogCapture log;
  std::unique_ptr<HostController> controller;
};

} // namespace

TEST(HostedWindow, DisplayKeys) {
  platform::FakeScreens screens;
  screens.setDisplay(1, {{}, std::string("11111111-2222-3333-4444-555555555555")});
  EXPECT_EQ(window(idA, 1)->displayKey(screens), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(window(idA, 1, "locked")->displayKey(screens), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(window(idA, 5)->displayKey(screens), "display-5");
  EXPECT_EQ(window(idA, std::nullopt)->displayKey(screens), "display-0");
  EXPECT_EQ(window(idA, 1, "default", true)->displayKey(screens), "preview-AAAAAAAA");
  EXPECT_EQ(window("abc", 1, "default", true)->displayKey(screens), "preview-abc");
  // Eight characters, not eight bytes: a cut inside a character would leave a key of broken UTF-8.
  EXPECT_EQ(window("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 1, "default", true)->displayKey(screens),
            "preview-\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(window("\U0001F600\U0001F600\U0001F600abcdefgh", 1, "default", true)->displayKey(screens),
            "preview-\U0001F600\U0001F600\U0001F600abcde");
}

TEST_F(HostControllerTest, ASecondWindowOnTheSameDisplaySupersedesTheFirst) {
  controller->attach(window(idA, 1));
  auto first = fake(controller->renderer(idA));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->started);
  EXPECT_EQ(first->displayKey, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(first->resolutionScale, 1.0);

  controller->attach(window(idB, 1, "idle"));
  EXPECT_TRUE(first->isStopped());
  EXPECT_EQ(controller->renderer(idA), nullptr);
  ASSERT_TRUE(controller->renderer(idB));
  EXPECT_TRUE(log.contains("host", "superseded window AAAAAAAA on 11111111-2222-3333-4444-555555555555"));
  EXPECT_TRUE(log.contains("host", "hosted windows: 2"));

  controller->remove(idA);
  EXPECT_TRUE(log.contains("host", "hosted windows: 1, live scenes: " +
                                       std::to_string(engine::LiveInstances::shared().total())));
  EXPECT_EQ(first->stops, 1); // taken out once, stopped once

  // A window on another display and a preview on the same one are not superseded.
  controller->attach(window(idC, 2));
  controller->attach(window("DDDDDDDD-0000-0000-0000-000000000004", 1, "default", true));
  EXPECT_FALSE(fake(controller->renderer(idB))->isStopped());
  EXPECT_EQ(fake(controller->renderer(idC))->displayKey, "display-2");
  EXPECT_EQ(fake(controller->renderer("DDDDDDDD-0000-0000-0000-000000000004"))->resolutionScale, 0.5);
}

TEST_F(HostControllerTest, TheSameWindowReacquiredElsewhereStopsItsOldRenderer) {
  controller->attach(window(idA, 1));
  auto old = fake(controller->renderer(idA));
  controller->attach(window(idA, 2));
  EXPECT_TRUE(old->isStopped());
  auto now = fake(controller->renderer(idA));
  ASSERT_TRUE(now);
  EXPECT_NE(now, old);
  EXPECT_EQ(now->displayKey, "display-2");
  EXPECT_EQ(controller->hostedWindowCount(), 1);
}

TEST_F(HostControllerTest, SeedsInIndependentModeAreFreshOnEveryStart) {
  engine::SceneRandom expected(222); // the second draw of the system's random source
  controller->attach(window(idA, 1));
  controller->attach(window(idB, 2));
  EXPECT_EQ(fake(controller->renderer(idA))->seed, expected.next());
  EXPECT_EQ(fake(controller->renderer(idB))->seed, expected.next());
  EXPECT_EQ(controller->sessionSeed(), 111u);

  harness.notifications.post(HostController::nextSceneNotification);
  drainPolicy();
  std::vector<uint64_t> restarted{fake(controller->renderer(idA))->seed, fake(controller->renderer(idB))->seed};
  std::sort(restarted.begin(), restarted.end());
  std::vector<uint64_t> next{expected.next(), expected.next()};
  std::sort(next.begin(), next.end());
  EXPECT_EQ(restarted, next);
  EXPECT_TRUE(log.contains("host", "next scene; restarting 2 scene(s)"));
}

TEST_F(HostControllerTest, SeedsInMirroredModeAreTheSessionSeedForEveryStart) {
  AppSettings mirrored;
  mirrored.displayMode = engine::DisplayMode::mirrored;
  harness.setSettings(mirrored);
  harness.notifications.post(HostController::settingsChangedNotification);
  drainPolicy();
  controller->attach(window(idA, 1));
  controller->attach(window(idB, 2));
  harness.notifications.post(HostController::nextSceneNotification);
  drainPolicy();
  controller->attach(window(idC, std::nullopt));
  for (auto* id : {idA, idB, idC}) EXPECT_EQ(fake(controller->renderer(id))->seed, 111u) << id;
}

// A burst of one notification (a script posting in a loop) restarts the scenes once, with the
// state the last one announced, not once per notification.
TEST_F(HostControllerTest, ABurstOfOneNotificationRestartsTheScenesOnce) {
  controller->attach(window(idA, 1));
  AppSettings orbs;
  orbs.selectedSceneID = "orbs";
  for (const char* name : {HostController::nextSceneNotification, HostController::settingsChangedNotification}) {
    SCOPED_TRACE(name);
    const size_t made = harness.madeCount();
    std::promise<void> hold;
    controller->policyQueue().async([held = hold.get_future().share()] { held.wait(); });
    for (int i = 0; i < 50; ++i) {
      if (i == 49) harness.setSettings(orbs);
      harness.notifications.post(name);
    }
    hold.set_value();
    drainPolicy();
    EXPECT_EQ(harness.madeCount(), made + 1);
  }
  EXPECT_EQ(fake(controller->renderer(idA))->sceneID, "orbs");
}

TEST_F(HostControllerTest, SettingsThatAffectScenesRestartOnlyWindowsWithARenderer) {
  controller->attach(window(idA, 1));
  controller->attach(window(idB, 1)); // supersedes A, which keeps no renderer
  auto before = fake(controller->renderer(idB));
  EXPECT_EQ(before->sceneID, "pipes");
  AppSettings orbs;
  orbs.selectedSceneID = "orbs";
  harness.setSettings(orbs);
  harness.notifications.post(HostController::settingsChangedNotification);
  drainPolicy();
  EXPECT_TRUE(log.contains("host", "settings changed; restarting 1 scene(s)"));
  EXPECT_TRUE(before->isStopped());
  EXPECT_EQ(controller->renderer(idA), nullptr);
  auto after = fake(controller->renderer(idB));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->sceneID, "orbs");
}

TEST_F(HostControllerTest, SettingsThatAffectNoSceneApplyTheFrameRateAtOnce) {
  controller->attach(window(idA, 1, "idle"));
  auto renderer = fake(controller->renderer(idA));
  EXPECT_EQ(renderer->lastFPS(), 60);
  AppSettings capped;
  capped.frameRateCap = 24;
  harness.setSettings(capped);
  harness.notifications.post(HostController::settingsChangedNotification);
  drainPolicy();
  EXPECT_EQ(fake(controller->renderer(idA)), renderer); // not restarted
  EXPECT_EQ(renderer->lastFPS(), 24);
  EXPECT_FALSE(log.contains("host", "settings changed; restarting 1 scene(s)"));

  // A missing file reads as the defaults, and pausing the wallpaper stops desktop windows only.
  controller->attach(window(idB, 2));
  AppSettings paused;
  paused.wallpaperPaused = true;
  harness.setSettings(paused);
  harness.notifications.post(HostController::settingsChangedNotification);
  drainPolicy();
  EXPECT_EQ(fake(controller->renderer(idB))->lastFPS(), 0);
  EXPECT_EQ(renderer->lastFPS(), 60);
}

TEST_F(HostControllerTest, NextSceneWithNothingHostedOnlyLogs) {
  harness.notifications.post(HostController::nextSceneNotification);
  drainPolicy();
  EXPECT_TRUE(log.contains("host", "next scene; restarting 0 scene(s)"));
  EXPECT_EQ(harness.madeCount(), 0u);
}

TEST_F(HostControllerTest, PolicyTicksReadEnergyEveryFifthTickAndFollowOcclusion) {
  controller->attach(window(idA, 1));         // desktop on display 1
  controller->attach(window(idB, 2, "idle")); // screen saver on display 2
  auto desktop = fake(controller->renderer(idA));
  auto saver = fake(controller->renderer(idB));
  EXPECT_EQ(harness.probes(), 1); // at start
  harness.clock.advance(4);
  EXPECT_EQ(harness.probes(), 1);
  EXPECT_EQ(desktop->lastFPS(), 30);
  {
    std::lock_guard g(harness.m);
    harness.energy.onBattery = true;
  }
  harness.clock.advance(1); // tick 5
  EXPECT_EQ(harness.probes(), 2);
  EXPECT_EQ(saver->lastFPS(), 30);
  harness.clock.advance(5); // tick 10
  EXPECT_EQ(harness.probes(), 3);

  // Display 1 covered by a window; display 2 as well, but the screen saver ignores it.
  harness.screens.setWindows(std::vector{
      platform::WindowEntry{0, std::nullopt, platform::Rect{0, 0, 1920, 1080}},
      platform::WindowEntry{0, std::nullopt, platform::Rect{1920, 0, 1920, 1080}}});
  harness.clock.advance(1);
  EXPECT_EQ(desktop->lastFPS(), 0);
  EXPECT_EQ(saver->lastFPS(), 30);
  harness.screens.setWindows(std::vector<platform::WindowEntry>{});
  harness.clock.advance(1);
  EXPECT_EQ(desktop->lastFPS(), 30);
}

TEST_F(HostControllerTest, UpdateResizesOnlyOnARealChangeAndAlwaysReappliesTheRate) {
  auto w = window(idA, 1, "idle");
  controller->attach(w);
  auto renderer = fake(controller->renderer(idA));
  auto& root = static_cast<FakeLayer&>(*w->rootLayer);

  RequestContext suspended = w->context;
  suspended.activityState = "suspended";
  controller->update(idA, suspended, Destination{{1280, 720}, 2, 1});
  EXPECT_EQ(renderer->lastFPS(), 0);
  EXPECT_TRUE(renderer->resizes.empty());
  EXPECT_TRUE(root.frames.empty());

  RequestContext active = w->context;
  active.activityState = "active";
  controller->update(idA, active, Destination{{800, 600}, 1, 1});
  ASSERT_EQ(renderer->resizes.size(), 1u);
  EXPECT_EQ(renderer->resizes[0].first.size, (platform::Size{800, 600}));
  EXPECT_EQ(renderer->resizes[0].second, 1.0);
  EXPECT_EQ(root.frames, (std::vector<platform::Size>{{800, 600}}));
  EXPECT_EQ(static_cast<FakeLayer&>(*w->contentLayer).frames, (std::vector<platform::Size>{{800, 600}}));
  EXPECT_EQ(root.commits, 1);
  EXPECT_EQ(renderer->lastFPS(), 60);

  // No destination keeps the stored one; an unknown id does nothing.
  controller->update(idA, active, std::nullopt);
  controller->update(idC, active, Destination{{10, 10}, 1, 1});
  EXPECT_EQ(renderer->resizes.size(), 1u);
  EXPECT_EQ(w->destination.size, (platform::Size{800, 600}));
}

// A size, scale or display change past the surface limit is refused and changes nothing: no
// layer frame, no resize, and the old context keeps its frame rate.
TEST_F(HostControllerTest, AnUpdatePastTheSurfaceLimitLeavesTheWindowAsItWas) {
  auto w = window(idA, 1);
  controller->attach(w);
  auto renderer = fake(controller->renderer(idA));
  const Destination before = w->destination;
  RequestContext suspended = w->context;
  suspended.activityState = "suspended";
  const int64_t rate = renderer->lastFPS();
  for (const Destination& past : {Destination{{5000, 5000}, 2, 1}, Destination{{64, 36}, 1000, 1},
                                  Destination{{7681, 4320}, 1, 2}, Destination{{std::nan(""), 36}, 1, 1}}) {
    auto refusal = controller->update(idA, suspended, past);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, 5);
  }
  EXPECT_TRUE(renderer->resizes.empty());
  EXPECT_TRUE(static_cast<FakeLayer&>(*w->rootLayer).frames.empty());
  EXPECT_EQ(w->destination, before);
  EXPECT_EQ(w->context.activityState, "active");
  EXPECT_EQ(renderer->lastFPS(), rate);
  EXPECT_FALSE(controller->update(idA, suspended, Destination{{7680, 4320}, 1, 2}));
  EXPECT_EQ(renderer->resizes.size(), 1u);
}

TEST_F(HostControllerTest, IdleExitOnlyWithNothingHosted) {
  controller->attach(window(idA, 1));
  controller->attach(window(idB, 1)); // A stays hosted, superseded
  controller->remove(idB);
  controller->exitIfIdle();
  EXPECT_TRUE(log.contains("host", "idle exit skipped: hosting 1 window(s)"));
  EXPECT_TRUE(harness.exits.empty());
  controller->remove(idA);
  controller->exitIfIdle();
  EXPECT_EQ(harness.exits, std::vector<int>{0});
  EXPECT_TRUE(log.contains("host", "idle exit: agent disconnected with nothing hosted"));
}

TEST_F(HostControllerTest, AFailedRendererLeavesTheWindowDarkUntilTheNextRestart) {
  harness.failMaking = true;
  controller->attach(window(idA, 1));
  EXPECT_EQ(controller->renderer(idA), nullptr);
  EXPECT_EQ(controller->hostedWindowCount(), 1);
  EXPECT_TRUE(controller->remove(idA));
  EXPECT_FALSE(controller->remove(idA));
  EXPECT_TRUE(log.contains("host", "hosted windows: 0, live scenes: " +
                                       std::to_string(engine::LiveInstances::shared().total())));
}

TEST_F(HostControllerTest, ARendererMadeForAWindowRemovedMeanwhileIsStoppedAtOnce) {
  harness.whileMaking = [this] { controller->remove(idA); };
  controller->attach(window(idA, 1));
  ASSERT_EQ(harness.madeCount(), 1u);
  EXPECT_TRUE(harness.made[0]->isStopped());
  EXPECT_FALSE(harness.made[0]->started);
  EXPECT_EQ(controller->renderer(idA), nullptr);
}

TEST_F(HostControllerTest, ARendererMadeForAWindowSupersededMeanwhileIsStoppedAtOnce) {
  harness.whileMaking = [this] { controller->attach(window(idB, 1)); };
  controller->attach(window(idA, 1));
  ASSERT_EQ(harness.madeCount(), 2u);
  auto forB = harness.made[0]; // made first, inside A's start
  auto forA = harness.made[1];
  EXPECT_TRUE(forA->isStopped());
  EXPECT_FALSE(forB->isStopped());
  EXPECT_EQ(controller->renderer(idA), nullptr);
  EXPECT_EQ(fake(controller->renderer(idB)), forB);
}

TEST_F(HostControllerTest, ARestartRacingARemovalLeavesNoRendererRunning) {
  controller->attach(window(idA, 1));
  auto first = fake(controller->renderer(idA));
  harness.whileMaking = [this] { controller->remove(idA); };
  harness.notifications.post(HostController::nextSceneNotification);
  drainPolicy();
  ASSERT_EQ(harness.madeCount(), 2u);
  EXPECT_TRUE(first->isStopped());
  EXPECT_TRUE(harness.made[1]->isStopped());
  EXPECT_EQ(controller->hostedWindowCount(), 0);
}

TEST_F(HostControllerTest, ConcurrentAttachesOnOneDisplayEndWithOneRunningRenderer) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] {
      char id[64];
      std::snprintf(id, sizeof id, "%08X-0000-0000-0000-000000000000", i);
      controller->attach(window(id, 1));
    });
  for (auto& t : threads) t.join();
  std::lock_guard g(harness.m);
  int running = 0;
  for (auto& r : harness.made)
    if (!r->isStopped()) ++running;
  EXPECT_EQ(running, 1);
  EXPECT_EQ(controller->hostedWindowCount(), 8);
}

TEST(HostControllerBus, ANotificationOnTheSessionBusRestartsTheRenderers) {
  noctivar::testing::PrivateBus bus; // no other test's notification restarts anything here
  NOCTIVAR_REQUIRE_BUS(!bus.address().empty());
  Harness harness;
  platform::DbusNotificationCenter center(bus.address()), poster(bus.address());
  auto env = harness.environment();
  env.notifications = &center;
  LogCapture log;
  HostController controller(env);
  controller.start();
  controller.attach(window(idA, std::nullopt));
  auto first = fake(controller.renderer(idA));
  ASSERT_TRUE(first);

  EXPECT_EQ(poster.post(HostController::nextSceneNotification), 0);
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return harness.madeCount() >= 2; }));
  controller.policyQueue().sync([] {});
  EXPECT_EQ(harness.madeCount(), 2u);
  EXPECT_TRUE(first->isStopped());
  EXPECT_TRUE(log.contains("host", "next scene; restarting 1 scene(s)"));
}

// A window is released (it no longer keeps its peer's connection slot) once it holds no place of
// its own, even while something else still refers to it.
TEST_F(HostControllerTest, AWindowIsReleasedOnceSupersededReplacedOrRemoved) {
  struct Case {
    const char* name;
    std::function<void(HostController&)> then;
    bool released;
  } cases[] = {
      {"still hosted", [](HostController&) {}, false},
      {"another display taken", [](HostController& c) { c.attach(window(idB, 2)); }, false},
      {"its display taken", [](HostController& c) { c.attach(window(idB, 1)); }, true},
      {"its id acquired again", [](HostController& c) { c.attach(window(idA, 2)); }, true},
      {"removed", [](HostController& c) { c.remove(idA); }, true},
  };
  for (const Case& c : cases) {
    auto held = window(idA, 1);
    ASSERT_FALSE(controller->attach(held)) << c.name; // no refusal
    c.then(*controller);
    EXPECT_EQ(held->released.load(), c.released) << c.name;
    controller->remove(idA);
    controller->remove(idB);
  }
}

// A window superseded on its display is ended at once: its renderer stopped, its contents cleared,
// nothing of it counted in the host's descriptors. Only its id stays until its invalidate, so that it
// still counts as hosted (the idle exit), and at most maxEndedKept ids a side.
TEST_F(HostControllerTest, ASupersededWindowIsEndedAtOnceAndOnlyItsIdIsKept) {
  auto first = window(idA, 1);
  controller->attach(first);
  auto renderer = fake(controller->renderer(idA));
  auto layer = std::static_pointer_cast<FakeLayer>(first->contentLayer);
  const int commitsBefore = layer->commits;
  controller->attach(window(idB, 1));
  EXPECT_TRUE(renderer->isStopped());
  EXPECT_TRUE(first->released);
  EXPECT_GT(layer->commits, commitsBefore) << "its contents cleared";
  EXPECT_EQ(controller->hostWindowCount(), 1u) << "the host's half holds only the live window";
  EXPECT_EQ(controller->hostedWindowCount(), 2);
  controller->update(idA, RequestContext{}, Destination{{64, 36}, 1, 3});
  EXPECT_EQ(controller->renderer(idA), nullptr);
  EXPECT_TRUE(controller->remove(idA)) << "its invalidate finds it";
  EXPECT_EQ(controller->hostedWindowCount(), 1);

  // An agent that gives the display a new id at every change, for days, never invalidating.
  for (int i = 0; i < 1000; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "%08X-1111-0000-0000-000000000000", i);
    ASSERT_FALSE(controller->attach(window(id, 1))) << i;
  }
  EXPECT_EQ(controller->hostWindowCount(), 1u);
  EXPECT_EQ(controller->hostedWindowCount(), static_cast<int64_t>(1 + HostController::maxEndedKept));
  std::size_t running = 0;
  for (const auto& r : harness.made) running += !r->isStopped();
  EXPECT_EQ(running, 1u);
}

namespace {

// Windows on displays 10 to 17 and the acquire of another, by the host's connections and by
// ordinary peers.
struct CapScene {
  Harness harness;
  LogCapture log;
  HostController controller{harness.environment()};
  std::vector<std::shared_ptr<HostedWindow>> held;

  static std::string idOf(std::size_t i) { return "0000000" + std::to_string(i) + "-BBBB-0000-0000-000000000000"; }
  CapScene() { controller.start(); }
  CapScene(platform::PeerBudget& budget)
      : controller([&] {
          auto env = harness.environment();
          env.peerBudget = &budget;
          return env;
        }()) {
    controller.start();
  }
  std::optional<HostRefusal> acquire(const std::string& id, uint32_t display, std::shared_ptr<WindowPeer> by,
                                     platform::Size size = {1280, 720}, bool preview = false) {
    auto w = window(id, display, "default", preview, size);
    w->holders = {std::move(by)};
    held.push_back(w);
    return controller.attach(w);
  }
  bool running(const std::shared_ptr<HostedWindow>& w) {
    std::lock_guard g(harness.m);
    return std::any_of(harness.made.begin(), harness.made.end(), [&](const auto& r) {
      return !r->isStopped() && r->displayKey == w->displayKey(harness.screens);
    });
  }
};

} // namespace

// The host's windows and an ordinary peer's live apart: what the peer sends reaches only its own.
// Its update, invalidate and snapshot of the host's window are answered as for an unknown id; its
// acquire on the host's display or under the host's id gets a window of its own beside the host's.
TEST(HostControllerSides, AnOrdinaryPeerActsOnlyOnItsOwnWindows) {
  auto agent = std::make_shared<WindowPeer>(true, "/usr/bin/agent");
  auto peer = std::make_shared<WindowPeer>(false, "/usr/bin/other");
  auto peerAgain = std::make_shared<WindowPeer>(false, "/usr/bin/other"); // another connection of its program
  RequestContext suspended;
  suspended.activityState = "suspended";
  const Destination huge{{3840, 2160}, 2, 10};
  struct Case {
    const char* name;
    std::function<void(CapScene&, const std::shared_ptr<WindowPeer>&)> act;
  } cases[] = {
      {"update to 4K and suspended",
       [&](CapScene& s, auto& p) { EXPECT_FALSE(s.controller.update(CapScene::idOf(0), suspended, huge, p)); }},
      {"invalidate", [&](CapScene& s, auto& p) { EXPECT_FALSE(s.controller.remove(CapScene::idOf(0), p.get())); }},
      {"snapshot", [&](CapScene& s, auto& p) { EXPECT_EQ(s.controller.renderer(CapScene::idOf(0), p), nullptr); }},
      {"acquire on its display", [&](CapScene& s, auto& p) { EXPECT_FALSE(s.acquire(CapScene::idOf(1), 10, p)); }},
      {"acquire under its id", [&](CapScene& s, auto& p) { EXPECT_FALSE(s.acquire(CapScene::idOf(0), 11, p)); }},
  };
  for (const Case& c : cases) {
    CapScene s;
    ASSERT_FALSE(s.acquire(CapScene::idOf(0), 10, agent));
    auto hosts = s.held[0];
    auto renderer = fake(s.controller.renderer(CapScene::idOf(0), agent));
    c.act(s, peer);
    EXPECT_FALSE(hosts->released) << c.name;
    EXPECT_FALSE(renderer->isStopped()) << c.name;
    EXPECT_TRUE(renderer->resizes.empty()) << c.name;
    EXPECT_EQ(renderer->lastFPS(), renderer->fpsCalls.front()) << c.name;
    EXPECT_EQ(hosts->context.activityState, "active") << c.name;
    EXPECT_EQ(s.controller.renderer(CapScene::idOf(0), agent), renderer) << c.name;
  }

  // The peer's own windows: its program takes a display over from itself, never from the host, and
  // the host does not see them by id.
  CapScene s;
  ASSERT_FALSE(s.acquire(CapScene::idOf(0), 10, agent));
  ASSERT_FALSE(s.acquire(CapScene::idOf(1), 10, peer));
  ASSERT_FALSE(s.acquire(CapScene::idOf(2), 10, peerAgain));
  EXPECT_TRUE(s.held[1]->released) << "superseded by its own program";
  EXPECT_FALSE(s.held[0]->released);
  EXPECT_EQ(s.controller.renderer(CapScene::idOf(2), agent), nullptr);
  EXPECT_FALSE(s.controller.remove(CapScene::idOf(2), agent.get()));
  EXPECT_NE(s.controller.renderer(CapScene::idOf(2), peerAgain), nullptr);
  EXPECT_EQ(s.controller.renderer(CapScene::idOf(2), peer), nullptr) << "only its holder acts on it";
  EXPECT_EQ(s.controller.hostedWindowCount(), 3); // two live, one superseded id of the peer's program

  // The peer's windows end when its connection does; the host's stay for its next connection.
  agent->leave();
  peerAgain->leave();
  s.controller.peerLeft(*peerAgain);
  s.controller.peerLeft(*agent);
  EXPECT_TRUE(s.held[2]->released);
  EXPECT_FALSE(s.held[0]->released);
  EXPECT_EQ(s.controller.hostedWindowCount(), 2);
}

// The renderer cap is shared: the host's acquire ends an ordinary peer's window (asked for longest
// ago), then one of the host's that no open connection holds; an ordinary peer's acquire ends
// nothing. The host's next connection holds every window it names.
TEST(HostControllerSides, AtTheCapTheHostFindsRoomAndPeersEndNothing) {
  struct Peers {
    std::shared_ptr<WindowPeer> agent = std::make_shared<WindowPeer>(true), peer = std::make_shared<WindowPeer>(),
                                other = std::make_shared<WindowPeer>();
  };
  const auto idOf = CapScene::idOf;
  // Windows 0 to 6 are the peer's, 7 the agent's.
  auto peerHoldsSeven = [](CapScene& s, Peers& p) {
    for (std::size_t i = 0; i < 8; ++i) ASSERT_FALSE(s.acquire(CapScene::idOf(i), 10 + i, i < 7 ? p.peer : p.agent));
  };
  auto agentHoldsEight = [](CapScene& s, Peers& p) {
    for (std::size_t i = 0; i < 8; ++i) ASSERT_FALSE(s.acquire(CapScene::idOf(i), 10 + i, p.agent));
  };
  struct Case {
    const char* name;
    std::function<void(CapScene&, Peers&)> setUp;
    std::function<std::shared_ptr<WindowPeer>(Peers&)> ninthBy;
    std::optional<std::size_t> ended; // none: the ninth is refused
  } cases[] = {
      {"a peer that stays with seven windows, the host acquires: the peer's asked for longest ago ends",
       [&](CapScene& s, Peers& p) {
         peerHoldsSeven(s, p);
         s.controller.renderer(idOf(0), p.peer);
       },
       [](Peers& p) { return p.agent; }, 1},
      {"the same, the host's own window asked for longest ago: still a peer's ends",
       [&](CapScene& s, Peers& p) {
         peerHoldsSeven(s, p);
         for (std::size_t i = 0; i < 7; ++i) s.controller.renderer(idOf(i), p.peer);
       },
       [](Peers& p) { return p.agent; }, 0},
      {"the same, another peer acquires", peerHoldsSeven, [](Peers& p) { return p.other; }, std::nullopt},
      {"the same, the peer acquires", peerHoldsSeven, [](Peers& p) { return p.peer; }, std::nullopt},
      {"the host holds all eight", agentHoldsEight, [](Peers& p) { return p.agent; }, std::nullopt},
      {"the host's connection closed, a peer acquires",
       [&](CapScene& s, Peers& p) {
         agentHoldsEight(s, p);
         p.agent->leave();
       },
       [](Peers& p) { return p.other; }, std::nullopt},
      {"the host's connection closed, the host acquires: its window asked for longest ago ends",
       [&](CapScene& s, Peers& p) {
         agentHoldsEight(s, p);
         s.controller.renderer(idOf(0), p.agent);
         p.agent->leave();
         p.agent = std::make_shared<WindowPeer>(true);
       },
       [](Peers& p) { return p.agent; }, 1},
      {"the agent crashed and its next connection named its windows again",
       [&](CapScene& s, Peers& p) {
         agentHoldsEight(s, p);
         p.agent->leave();
         p.agent = std::make_shared<WindowPeer>(true);
         for (std::size_t i = 0; i < 8; ++i) s.controller.update(idOf(i), RequestContext{}, std::nullopt, p.agent);
       },
       [](Peers& p) { return p.agent; }, std::nullopt},
  };
  for (const Case& c : cases) {
    CapScene s;
    Peers peers;
    c.setUp(s, peers);
    const std::size_t eight = s.held.size();
    auto refusal = s.acquire("CCCCCCCC-0000-0000-0000-000000000009", 30, c.ninthBy(peers));
    EXPECT_EQ(!refusal, c.ended.has_value()) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->code, 6) << c.name;
    }
    EXPECT_EQ(s.controller.hostedWindowCount(), 8) << c.name;
    for (std::size_t i = 0; i < eight; ++i) {
      const bool ended = c.ended == i;
      EXPECT_EQ(s.held[i]->released.load(), ended) << c.name << ": window " << i;
      EXPECT_EQ(s.running(s.held[i]), !ended) << c.name << ": window " << i;
    }
  }
}

// The host's windows that no open connection holds give way, asked for longest ago first, when the
// host's next connection or acquire finds its half of the descriptors full; held ones never do.
TEST(HostControllerSides, TheHostsClosedWindowsGiveWayToItsNextConnection) {
  CapScene s;
  auto agent = std::make_shared<WindowPeer>(true), peer = std::make_shared<WindowPeer>();
  for (std::size_t i = 0; i < 3; ++i) ASSERT_FALSE(s.acquire(CapScene::idOf(i), 10 + i, agent));
  ASSERT_FALSE(s.acquire(CapScene::idOf(3), 13, peer));
  EXPECT_FALSE(s.controller.reclaimForHost()) << "held by an open connection";
  s.controller.renderer(CapScene::idOf(0), agent);
  agent->leave();
  auto back = std::make_shared<WindowPeer>(true);
  s.controller.update(CapScene::idOf(2), RequestContext{}, std::nullopt, back);
  EXPECT_TRUE(s.controller.reclaimForHost());
  EXPECT_TRUE(s.held[1]->released) << "asked for longest ago";
  EXPECT_TRUE(s.controller.reclaimForHost());
  EXPECT_TRUE(s.held[0]->released);
  EXPECT_FALSE(s.controller.reclaimForHost()) << "the one the new connection named stays, as does the peer's";
  EXPECT_FALSE(s.held[2]->released);
  EXPECT_FALSE(s.held[3]->released);
  EXPECT_EQ(s.controller.hostWindowCount(), 1u);
  EXPECT_TRUE(s.log.contains("host", "ended window " + CapScene::idOf(1).substr(0, 8) +
                                         " of a closed connection: the host's half of the descriptors is full"));

  // The budget lets go of them one at a time, only while its host's half has no room.
  platform::PeerBudget budget({.descriptors = 10, .table = 40});
  int reclaimed = 0;
  budget.setHostReclaim([&] { return ++reclaimed <= 2 && false; });
  EXPECT_FALSE(budget.makeHostRoom(40));
  EXPECT_EQ(reclaimed, 1) << "asked until it has nothing more";
  reclaimed = 0;
  EXPECT_TRUE(budget.makeHostRoom(0));
  EXPECT_EQ(reclaimed, 0) << "not asked while there is room";
}

// An ordinary peer's windows draw on the peers' budget: their surfaces (a ring of three) and
// descriptors, charged as what their renderers hold after every request. Past it a peer's acquire or
// growing update is refused; the host's windows draw on none of it, and a peer that leaves gives its
// share back.
TEST(HostControllerSides, PeersWindowsDrawOnThePeersBudget) {
  const Destination size{{1280, 720}, 2, std::nullopt};
  const std::uint64_t ring = HostController::surfaceBytes(size, 1.0);
  EXPECT_EQ(ring, 2560u * 4 * 1440 * 3);
  EXPECT_EQ(HostController::surfaceBytes(size, 0.5), ring / 4); // a preview renders at half the scale
  // Room for three such windows, and for one connection beside two of them.
  platform::PeerBudget budget({.descriptors = 3 * HostController::windowDescriptors + 3, .heldBytes = 3 * ring});
  CapScene s(budget);
  auto peer = std::make_shared<WindowPeer>(), other = std::make_shared<WindowPeer>();
  auto agent = std::make_shared<WindowPeer>(true);
  const auto idOf = CapScene::idOf;

  ASSERT_FALSE(s.acquire(idOf(0), 10, peer));
  ASSERT_FALSE(s.acquire(idOf(1), 11, peer));
  EXPECT_TRUE(budget.hasRoomForPeer());
  ASSERT_FALSE(s.acquire(idOf(2), 12, peer));
  EXPECT_FALSE(budget.hasRoomForPeer()) << "the windows' descriptors count with the connections'";
  auto refused = s.acquire(idOf(3), 13, other, {64, 36});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 6);
  EXPECT_EQ(refused->description, "Too many windows: peers other than the host hold all they may");
  const auto said = s.log.lines();
  EXPECT_TRUE(std::ranges::any_of(said, [](const platform::LogLine& l) {
    return l.peerCaused && l.message == "refused a window of a peer other than the host: the peers' windows hold all they may";
  })) << "said once, in the peers' share";
  EXPECT_FALSE(s.acquire(idOf(4), 14, agent)) << "the host draws on none of it";

  // Removing a window gives its share back. A peer's window that grows is then refused and stays
  // as it was; the same size elsewhere, or the host's growing, is not.
  EXPECT_TRUE(s.controller.remove(idOf(2), peer.get()));
  const Destination larger{{2560, 1440}, 2, std::nullopt};
  ASSERT_TRUE(s.controller.update(idOf(0), RequestContext{}, larger, peer));
  EXPECT_FALSE(s.controller.update(idOf(0), RequestContext{}, Destination{{1280, 720}, 2, 1}, peer));
  EXPECT_FALSE(s.controller.update(idOf(4), RequestContext{}, larger, agent));

  // Becoming a preview with the same destination keeps the full-size surfaces: so does the charge,
  // and the budget still has no room for a fourth window.
  RequestContext preview;
  preview.isPreview = true;
  EXPECT_FALSE(s.controller.update(idOf(1), preview, std::nullopt, peer));
  EXPECT_FALSE(budget.hold(0, ring + 1)) << "the charge stays the full-size surfaces'";
  EXPECT_FALSE(s.controller.update(idOf(1), preview, larger, peer)) << "made anew at a preview's scale: one ring";
  ASSERT_FALSE(s.acquire(idOf(5), 15, other));
  EXPECT_FALSE(budget.hold(0, 1));

  // The peer leaves: its windows end with it and give their share back.
  peer->leave();
  s.controller.peerLeft(*peer);
  EXPECT_TRUE(s.held[0]->released);
  EXPECT_TRUE(s.held[1]->released);
  EXPECT_FALSE(s.running(s.held[0]));
  EXPECT_TRUE(budget.hold(0, 2 * ring));
  EXPECT_EQ(s.controller.hostedWindowCount(), 2); // the host's and the other peer's
}

// A peer of another program that connected while no host was known had its windows served as the
// host's. Once the host's program connects they are its own: charged to the peers' budget (most
// recently asked for first), ended when the budget cannot hold them or their peer has left, and the
// peer acts from then on only on its own side.
TEST(HostControllerSides, WhenTheHostConnectsAnEarlierPeersWindowsBecomeItsOwn) {
  const std::uint64_t ring = HostController::surfaceBytes(Destination{{1280, 720}, 2, std::nullopt}, 1.0);
  platform::PeerBudget budget({.descriptors = 4 * HostController::windowDescriptors, .heldBytes = ring});
  CapScene s(budget);
  const auto idOf = CapScene::idOf;
  auto known = std::make_shared<std::atomic<bool>>(false);
  auto early = std::make_shared<WindowPeer>(false, "/usr/bin/other", known, 41);
  auto left = std::make_shared<WindowPeer>(false, "/usr/bin/third", known, 42);
  ASSERT_FALSE(s.acquire(idOf(0), 10, early));
  ASSERT_FALSE(s.acquire(idOf(1), 11, early));
  ASSERT_FALSE(s.acquire(idOf(2), 12, left));
  ASSERT_FALSE(s.acquire(idOf(3), 11, early)); // supersedes window 1: only its id is kept
  ASSERT_TRUE(budget.hold(0, ring)) << "served as the host's, they are charged nothing";
  left->leave();
  s.controller.peerLeft(*left);
  EXPECT_FALSE(s.held[2]->released) << "no host known: its window is the host's and stays";
  s.controller.renderer(idOf(0), early); // window 0 is the one asked for last
  EXPECT_EQ(s.controller.hostedWindowCount(), 4);

  *known = true;
  s.controller.hostConnected();
  auto agent = std::make_shared<WindowPeer>(true, "/usr/bin/agent", nullptr, 43);
  EXPECT_FALSE(s.held[0]->released) << "moved to the peer's side, charged";
  EXPECT_FALSE(budget.hold(0, 1)) << "its ring fills the peers' budget";
  EXPECT_TRUE(s.held[3]->released) << "no room left for it";
  EXPECT_TRUE(s.held[2]->released) << "its peer had left";
  EXPECT_FALSE(s.running(s.held[3]));
  EXPECT_EQ(s.controller.hostedWindowCount(), 1) << "window 1's id is forgotten";
  EXPECT_EQ(s.controller.hostWindowCount(), 0u);
  EXPECT_TRUE(s.log.contains("host", "ended window " + idOf(3).substr(0, 8) +
                                         " of /usr/bin/other (pid 41), which is not the host, served as the host's while no "
                                         "host was known: the peers' budget cannot hold it"));
  EXPECT_TRUE(s.log.contains("host", "ended window " + idOf(2).substr(0, 8) +
                                         " of /usr/bin/third (pid 42), which is not the host, served as the host's while no "
                                         "host was known: its connections have closed"));
  EXPECT_EQ(s.controller.renderer(idOf(0), agent), nullptr) << "the host does not see it";
  EXPECT_NE(s.controller.renderer(idOf(0), early), nullptr);
  EXPECT_TRUE(s.controller.holdsAWindow(*early));

  // The host's window is out of the earlier peer's reach, on the same display as its own.
  ASSERT_FALSE(s.acquire(idOf(4), 10, agent));
  EXPECT_FALSE(s.held[0]->released);
  RequestContext suspended;
  suspended.activityState = "suspended";
  EXPECT_FALSE(s.controller.update(idOf(4), suspended, Destination{{7680, 4320}, 1, 10}, early));
  EXPECT_FALSE(s.controller.remove(idOf(4), early.get()));
  EXPECT_FALSE(s.held[4]->released);
  EXPECT_EQ(s.held[4]->context.activityState, "active");
  auto refused = s.acquire(idOf(5), 13, early);
  ASSERT_TRUE(refused) << "its next window draws on the full budget";
  EXPECT_EQ(refused->code, 6);

  // Later connections of the host's program change nothing; the peer's leaving ends its window.
  s.controller.hostConnected();
  EXPECT_FALSE(s.held[4]->released);
  early->leave();
  s.controller.peerLeft(*early);
  EXPECT_TRUE(s.held[0]->released);
  EXPECT_TRUE(budget.hold(0, ring));
  EXPECT_EQ(s.controller.hostedWindowCount(), 1);
}
