/*
 * Drives WindowRenderer through a fake clock, backend and layer, so each test decides when ticks
 * fire and when frames finish. RecordingScene writes what it receives into the global SceneLog.
 * The fixture points that global at its own log in SetUp and clears it in TearDown, after
 * releasing the renderer. FakeBackend holds each frame's completion callback until complete() runs
 * it, and FakeLayer records every presented surface. A typical test calls make(), start() and
 * settle(), then advances the clock or calls frame() to tick, finish and present one frame.
 */
#include "engine/LiveInstances.h"
#include "platform/log/Log.h"
#include "engine/SettingSpec.h"
#include "extension/rendering/PipelineWarmup.h"
#include "extension/rendering/WindowRenderer.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/surface/Surface.h"
#include "tests/support/FakeCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace noctivar;
using namespace noctivar::extension;
using platform::LogCapture;

namespace {

// What the test scene saw; one scene at a time per test.
struct SceneLog {
  // The test thread reads these fields while scene callbacks write them, so every access here
  // takes m.
  std::mutex m;
  std::vector<double> updates;
  std::vector<std::pair<platform::Size, double>> resizes;
  // Constructed minus destroyed scenes; 0 right after stop() shows the renderer let its scene go.
  int alive = 0;
};
// The scene constructor receives only a device, settings and a seed, so the log reaches it through
// this global; it must be set before any scene is built.
SceneLog* sceneLog = nullptr;

struct RecordingScene : engine::Scene {
  RecordingScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {
    std::lock_guard g(sceneLog->m);
    ++sceneLog->alive;
  }
  ~RecordingScene() override {
    std::lock_guard g(sceneLog->m);
    --sceneLog->alive;
  }
  static const engine::SceneDescriptor& descriptor() {
    // The id "renderer-test" is what LiveInstances counts and what the start log line names;
    // playback speed is the only declared setting, which speed() fills.
    static const engine::SceneDescriptor d{"renderer-test", "Test", "NOCTIVAR", "1.0", "", {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  // Each call is kept, so a test can check the pixel size and scale the scene was given.
  void resize(platform::Size size, double scale) override {
    std::lock_guard g(sceneLog->m);
    sceneLog->resizes.emplace_back(size, scale);
  }
  // Each dt kept here is what the tests compare against the clock advances.
  void update(double dt) override {
    std::lock_guard g(sceneLog->m);
    sceneLog->updates.push_back(dt);
  }
  // No drawing: FakeBackend never runs the draw, so nothing here is reached.
  void render(gpu::RenderPassDescriptor&, gpu::CommandBuffer&) override {}
};

class FakeTarget final : public FrameTarget {
public:
  FakeTarget(int64_t w, int64_t h) : w_(w), h_(h) {}
  int64_t width() const override { return w_; }
  int64_t height() const override { return h_; }

private:
  int64_t w_, h_;
};

// Frames "finish on the GPU" when the test calls complete().
class FakeBackend final : public FrameBackend {
public:
  gpu::Device* device() override { return nullptr; }
  // 8192 is the limit that later makes a 9000-point-wide destination unrenderable.
  int64_t maxTextureSize() const override { return 8192; }
  // failTargets counts down: while it is positive, each call uses up one and returns nullptr in
  // place of a target.
  std::unique_ptr<FrameTarget> makeTarget(std::shared_ptr<platform::Surface> surface) override {
    std::lock_guard g(m);
    if (failTargets > 0) {
      --failTargets;
      return nullptr;
    }
    return std::make_unique<FakeTarget>(surface->width(), surface->height());
  }
  // With failCommandBuffers set the frame is refused before advance runs, so the scene gets no
  // update. Otherwise m is released around advance so renderer and scene code never run under it.
  // The frame is then counted, and its completion is parked until complete().
  bool renderFrame(FrameTarget&, const std::function<void()>& advance, const Draw&,
                   std::function<void()> completed) override {
    std::unique_lock g(m);
    if (failCommandBuffers) return false;
    g.unlock();
    advance();
    g.lock();
    ++frames;
    pending.push_back(std::move(completed));
    return true;
  }
  // The pending list is swapped out under the lock and its callbacks run outside it. A callback
  // that reaches renderFrame again therefore neither blocks on m nor changes the list being
  // walked; frames it adds wait for the next complete().
  void complete() {
    std::vector<std::function<void()>> done;
    {
      std::lock_guard g(m);
      done.swap(pending);
    }
    for (auto& f : done) f();
  }

  std::mutex m;
  int failTargets = 0;
  bool failCommandBuffers = false;
  int frames = 0;
  std::vector<std::function<void()>> pending;
};

class FakeLayer final : public Layer {
public:
  void setFrame(platform::Size) override {}
  // Every presented surface is appended, so shown() counts presentations and contents keeps them
  // in order.
  void setContents(std::shared_ptr<platform::Surface> surface) override {
    std::lock_guard g(m);
    contents.push_back(surface);
  }
  void commit() override {
    std::lock_guard g(m);
    ++commits;
  }
  size_t shown() {
    std::lock_guard g(m);
    return contents.size();
  }
  std::mutex m;
  std::vector<std::shared_ptr<platform::Surface>> contents;
  int commits = 0;
};

// Settings holding only playbackSpeed, the one setting the test scene declares.
engine::SceneSettings speed(double value) {
  engine::SceneSettings settings;
  settings.values()["playbackSpeed"] = engine::SettingValue::number(value);
  return settings;
}

class WindowRendererTest : public ::testing::Test {
protected:
  // Installed before any renderer exists, because scene constructors dereference sceneLog.
  void SetUp() override { sceneLog = &scenes; }
  void TearDown() override {
    // The renderer goes first so that any scene it still holds can reach the log from its
    // destructor before the pointer is cleared.
    renderer.reset();
    sceneLog = nullptr;
  }

  // Default destination is 320x200 points at scale 1 and full resolution; the result is also kept
  // in renderer for settle() and TearDown.
  std::shared_ptr<WindowRenderer> make(Destination destination = {{320, 200}, 1, 1}, double resolutionScale = 1) {
    renderer = WindowRenderer::make("display-test", layer, destination, resolutionScale, backendPtr, clock);
    return renderer;
  }
  // An empty sync returns only after every block queued before it has run, so work posted by
  // start, resize, setFPS or a completion is visible afterwards.
  void settle() { renderer->queue().sync([] {}); }
  std::vector<double> updates() {
    std::lock_guard g(scenes.m);
    return scenes.updates;
  }
  // Runs one tick and lets its frame finish and present.
  void frame(double seconds) {
    // Advancing fires the due tick, which puts a frame in flight; complete() then runs its
    // completion, and settle() waits for the presentation that follows.
    clock.advance(seconds);
    backend.complete();
    settle();
  }

  SceneLog scenes;
  platform::FakeClock clock;
  // The renderer gets shared ownership; tests flip flags and count frames through the reference
  // below.
  std::shared_ptr<FakeBackend> backendPtr = std::make_shared<FakeBackend>();
  FakeBackend& backend = *backendPtr;
  std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
  LogCapture log;
  std::shared_ptr<WindowRenderer> renderer;
  // start() builds RecordingScene instances from this type.
  const engine::SceneType type = engine::sceneType<RecordingScene>();
};

} // namespace

// The selected id wins whenever the catalogue holds it; otherwise "pipes" is chosen. With the
// catalogue's first entry dropped, an unknown id yields null, so nothing is warmed.
TEST(PipelineWarmup, WarmsTheSelectedSceneElsePipes) {
  auto catalogue = noctivar::testing::fakeCatalogue();
  struct Case {
    std::string selected;
    std::span<const engine::SceneType> catalogue;
    const char* expected; // null: nothing to warm
  } cases[] = {
      {"orbs", catalogue, "orbs"},
      {"pipes", catalogue, "pipes"},
      {"no-such-scene", catalogue, "pipes"},
      {"", catalogue, "pipes"},
      {"orbs", catalogue.subspan(1), "orbs"},
      {"no-such-scene", catalogue.subspan(1), nullptr},
  };
  for (const auto& c : cases) {
    engine::AppSettings settings;
    settings.selectedSceneID = c.selected;
    settings.shuffle = true; // the selection counts all the same
    const engine::SceneType* type = PipelineWarmup::sceneFor(c.catalogue, settings);
    if (!c.expected) {
      EXPECT_EQ(type, nullptr) << c.selected;
      continue;
    }
    ASSERT_NE(type, nullptr) << c.selected;
    EXPECT_EQ(type->descriptor().id, c.expected) << c.selected;
  }
}

// A side is points times scale times resolution: 1920*2*0.5 = 1920. A result of 10 is raised to
// 16. Halves round away from zero: 100.25*2 = 200.5 gives 201. A side equal to the maximum passes,
// while one pixel more, infinity or NaN gives nullopt.
TEST(WindowRendererSizes, PixelSides) {
  EXPECT_EQ(WindowRenderer::pixelSide(1920, 2, 0.5, 16384), 1920);
  EXPECT_EQ(WindowRenderer::pixelSide(1080, 2, 0.5, 16384), 1080);
  EXPECT_EQ(WindowRenderer::pixelSide(10, 1, 1, 16384), 16);
  EXPECT_EQ(WindowRenderer::pixelSide(100.25, 2, 1, 16384), 201); // 200.5 rounds away from zero
  EXPECT_EQ(WindowRenderer::pixelSide(101, 1, 0.5, 16384), 51);   // 50.5 likewise
  EXPECT_EQ(WindowRenderer::pixelSide(16384, 1, 1, 16384), 16384);
  EXPECT_EQ(WindowRenderer::pixelSide(16385, 1, 1, 16384), std::nullopt);
  EXPECT_EQ(WindowRenderer::pixelSide(std::numeric_limits<double>::infinity(), 1, 1, 16384), std::nullopt);
  EXPECT_EQ(WindowRenderer::pixelSide(std::numeric_limits<double>::quiet_NaN(), 1, 1, 16384), std::nullopt);
}

TEST_F(WindowRendererTest, NoBackendMeansNoRenderer) {
  // A null backend yields no renderer, and the reason goes to the host log.
  EXPECT_EQ(WindowRenderer::make("k", layer, {}, 1, nullptr, clock), nullptr);
  EXPECT_TRUE(log.contains("host", "renderer: no Metal device"));
}

TEST_F(WindowRendererTest, APreviewRendersAtHalfResolutionAndTheSceneSeesPoints) {
  // 1920 points at scale 2 and resolution 0.5 gives 1920 pixels per side; start then builds a ring
  // of three surfaces at that size.
  make({{1920, 1080}, 2, 1}, 0.5);
  EXPECT_EQ(renderer->latestSurface(), nullptr); // before the first rebuild
  renderer->start(type, speed(1), 7, 30);
  settle();
  auto s = renderer->snapshot();
  EXPECT_EQ(s.ringSize, 3u);
  EXPECT_EQ(s.ringWidth, 1920);
  EXPECT_EQ(s.ringHeight, 1080);
  EXPECT_TRUE(log.contains("host", "renderer display-test: renderer-test seed=7 fps=30"));
  // A zero-length tick still renders and presents the first ring surface, in BGRA, and it becomes
  // latestSurface.
  frame(0);
  ASSERT_EQ(layer->shown(), 1u);
  EXPECT_EQ(layer->contents[0]->width(), 1920);
  EXPECT_EQ(layer->contents[0]->pixelFormat(), platform::Surface::pixelFormatBGRA);
  EXPECT_EQ(renderer->latestSurface(), layer->contents[0]);
  std::lock_guard g(scenes.m);
  ASSERT_EQ(scenes.resizes.size(), 1u);
  EXPECT_EQ(scenes.resizes[0].first, (platform::Size{1920, 1080})); // 1920 px at scale 1
  EXPECT_EQ(scenes.resizes[0].second, 1.0);
}

// At 10 fps ticks come 0.1 s apart. While one frame is in flight, later ticks are dropped along
// with their elapsed time, so the next tick after completion reports 0.1 rather than 0.3. The
// backend sees only two frames.
TEST_F(WindowRendererTest, PacingDropsTicksWhileAFrameIsInFlightTogetherWithTheirTime) {
  make();
  renderer->start(type, speed(1), 1, 10);
  settle();
  clock.advance(0); // the first tick fires at once: dt 0
  clock.advance(0.1);
  clock.advance(0.1); // two ticks find the frame in flight: dropped
  EXPECT_EQ(updates(), (std::vector<double>{0}));
  // The single in-flight frame is what blocks the two later ticks.
  EXPECT_EQ(renderer->snapshot().inFlight, 1);
  backend.complete();
  settle();
  EXPECT_EQ(layer->shown(), 1u);
  clock.advance(0.1);
  auto u = updates();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_NEAR(u[1], 0.1, 1e-9); // only the time since the last (dropped) tick
  EXPECT_EQ(backend.frames, 2);
}

// At 1 fps a full second passes between ticks, but elapsed time is capped at 0.1 s before the
// speed is applied. Speed 2 gives 0.2 and 0.25 gives 0.025, while zero, negative, NaN and infinite
// speeds fall back to a factor of 1.
TEST_F(WindowRendererTest, ElapsedTimeIsCappedAndScaledByThePlaybackSpeed) {
  struct Case {
    double speed;
    double factor;
  };
  const Case cases[] = {{2, 2}, {0, 1}, {-3, 1}, {std::numeric_limits<double>::quiet_NaN(), 1},
                        {std::numeric_limits<double>::infinity(), 1}, {0.25, 0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    {
      std::lock_guard g(scenes.m);
      scenes.updates.clear();
    }
    // Each case makes a fresh renderer; the previous one was stopped at the end of its case.
    make();
    renderer->start(type, speed(c.speed), 1, 1);
    settle();
    frame(0);
    frame(1); // a full second passes; the tick counts 0.1
    auto u = updates();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_NEAR(u[1], 0.1 * c.factor, 1e-12);
    renderer->stop();
  }
}

// Asking for the rate already running keeps the timer. Pausing twice logs "paused" only once and
// removes the timer while keeping the scene and the last surface. Five paused seconds present
// nothing, and resuming starts from zero elapsed time.
TEST_F(WindowRendererTest, PausingKeepsTheSceneAndTheLastFrameAndResumingResetsTheClock) {
  make();
  renderer->start(type, speed(1), 1, 30);
  settle();
  frame(0);
  int timers = clock.timersMade();
  renderer->setFPS(30); // same rate while running: the timer is kept
  settle();
  EXPECT_EQ(clock.timersMade(), timers);

  renderer->setFPS(0);
  renderer->setFPS(0);
  settle();
  EXPECT_EQ(clock.activeTimers(), 0);
  auto paused = log.messages("host");
  EXPECT_EQ(std::count(paused.begin(), paused.end(), "renderer display-test: paused"), 1);
  auto s = renderer->snapshot();
  EXPECT_TRUE(s.hasDriver);
  EXPECT_FALSE(s.timerRunning);
  auto shown = layer->shown();
  clock.advance(5);
  EXPECT_EQ(layer->shown(), shown);
  EXPECT_NE(renderer->latestSurface(), nullptr); // the last frame stays

  // Resuming at 20 fps makes a new timer, so its first tick reports dt 0.
  renderer->setFPS(20);
  settle();
  frame(0);
  auto u = updates();
  EXPECT_EQ(u.back(), 0.0); // the five paused seconds are not replayed
}

TEST_F(WindowRendererTest, AStoppedRendererNeverPresentsAgainAndCountsEachInstanceOnce) {
  auto& live = engine::LiveInstances::shared();
  auto before = live.count("renderer-test");
  make();
  renderer->start(type, speed(1), 1, 30);
  settle();
  // After start, the instance and the display are each counted once.
  EXPECT_EQ(live.count("renderer-test"), before + 1); // the driver's count, not two
  EXPECT_EQ(live.displayCount("display-test"), 1);
  clock.advance(0); // a frame goes in flight
  // stop() takes effect before returning: counts drop and the scene is gone with no settle().
  renderer->stop();
  EXPECT_EQ(live.count("renderer-test"), before);
  EXPECT_EQ(live.displayCount("display-test"), 0);
  EXPECT_EQ(scenes.alive, 0);
  // A completion arriving after stop, and later resize or setFPS calls, neither present anything
  // nor rebuild the ring, which stays 320 wide.
  backend.complete(); // finishes after the stop
  renderer->resize({{640, 480}, 1, 1}, 1);
  renderer->setFPS(60);
  settle();
  EXPECT_EQ(layer->shown(), 0u);
  auto s = renderer->snapshot();
  EXPECT_TRUE(s.stopped);
  EXPECT_FALSE(s.timerRunning);
  EXPECT_EQ(s.ringWidth, 320);
  renderer->stop(); // again: nothing
}

// A resize to a new pixel size replaces the ring while a frame from the old ring is still in
// flight. That frame's completion is then discarded rather than presented, but it still clears the
// in-flight count.
TEST_F(WindowRendererTest, APresentationFromAnOlderRingIsDropped) {
  make();
  renderer->start(type, speed(1), 1, 30);
  settle();
  frame(0);
  EXPECT_EQ(layer->shown(), 1u);
  clock.advance(1.0 / 30); // in flight on the old ring
  renderer->resize({{400, 300}, 1, 1}, 1);
  settle();
  EXPECT_EQ(renderer->latestSurface(), nullptr); // nothing of the new ring is rendered yet
  backend.complete();
  settle();
  EXPECT_EQ(layer->shown(), 1u); // dropped, not shown as an empty surface
  EXPECT_EQ(renderer->snapshot().inFlight, 0);
  // The next tick renders on the new ring, so the second presentation is 400 wide.
  frame(1.0 / 30);
  ASSERT_EQ(layer->shown(), 2u);
  EXPECT_EQ(layer->contents[1]->width(), 400);

  // The same pixel size keeps the ring.
  auto generation = renderer->snapshot().ringGeneration;
  renderer->resize({{400, 300}, 1, 1}, 1);
  settle();
  EXPECT_EQ(renderer->snapshot().ringGeneration, generation);
}

TEST_F(WindowRendererTest, SizesBeyondTheDeviceGiveAnEmptyRingThatDrawsNothing) {
  // 9000 points exceeds the backend's 8192 limit, so pixelSide fails and the ring is empty: ticks
  // neither update the scene nor produce a surface.
  make({{9000, 100}, 1, 1});
  renderer->start(type, speed(1), 1, 30);
  settle();
  clock.advance(0.5);
  EXPECT_EQ(renderer->snapshot().ringSize, 0u);
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(renderer->latestSurface(), nullptr);

  // Targets that cannot be made shrink the ring; it still renders.
  backend.failTargets = 2;
  // Two of the three target builds fail, leaving a one-surface ring that still renders.
  renderer->resize({{100, 100}, 1, 1}, 1);
  settle();
  EXPECT_EQ(renderer->snapshot().ringSize, 1u);
  frame(1.0 / 30);
  frame(1.0 / 30);
  EXPECT_EQ(layer->shown(), 2u);
  // With a single surface, consecutive frames reuse it, so both presentations show the same
  // object.
  EXPECT_EQ(layer->contents[0], layer->contents[1]);
}

// When renderFrame refuses a frame, nothing is in flight and the scene does not advance; the first
// accepted frame is also the first update.
TEST_F(WindowRendererTest, ATickWithoutACommandBufferIsSkipped) {
  make();
  backend.failCommandBuffers = true;
  renderer->start(type, speed(1), 1, 30);
  settle();
  clock.advance(0.1);
  EXPECT_EQ(renderer->snapshot().inFlight, 0);
  EXPECT_TRUE(updates().empty()) << "a tick without a frame must not advance the scene";
  backend.failCommandBuffers = false;
  frame(1.0 / 30);
  EXPECT_EQ(layer->shown(), 1u);
  EXPECT_EQ(updates().size(), 1u);
}

// latestSurface() and stop() are called here from a block running on the render queue; each must
// throw std::logic_error there, so two refusals are counted.
TEST_F(WindowRendererTest, StopAndLatestSurfaceRefuseToRunOnTheRenderQueue) {
  make();
  int refused = 0;
  renderer->queue().sync([&] {
    try {
      renderer->latestSurface();
    } catch (const std::logic_error&) {
      ++refused;
    }
    try {
      renderer->stop();
    } catch (const std::logic_error&) {
      ++refused;
    }
  });
  EXPECT_EQ(refused, 2);
}
