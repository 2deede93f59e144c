// The window renderer on the real GPU layer (llvmpipe): frames land in the presented surfaces.
#include "engine/AppSettings.h"
#include "engine/MetalSupport.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"
#include "engine/SceneSettings.h"
#include "engine/SettingSpec.h"
#include "engine/gpu/Gpu.h"
#include "extension/rendering/GpuFrameBackend.h"
#include "extension/rendering/PipelineWarmup.h"
#include "extension/rendering/WindowRenderer.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/surface/Surface.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace noctivar;
using namespace noctivar::extension;

namespace {

// Clears its target to one colour; the red channel steps with every update.
struct SolidScene : engine::Scene {
  // Ignores all three arguments; the scene's only state is its update counter.
  SolidScene(gpu::Device*, const engine::SceneSettings&, uint64_t) {}
  static const engine::SceneDescriptor& descriptor() {
    static const engine::SceneDescriptor d{"solid", "Solid", "NOCTIVAR", "1.0", "", {engine::playbackSpeedSpec()}, 0};
    return d;
  }
  void resize(platform::Size, double) override {}
  void update(double) override { ++updates; }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override {
    // Red is updates / 255, so the first frame stores a red byte of 1 and the second 2, while
    // green 0.4 and blue 0.6 become 102 and 153; the tests read these bytes back to tell frames
    // apart.
    pass.colorAttachments[0].clearColor = gpu::ClearColor{updates / 255.0, 0.4, 0.6, 1.0};
    commandBuffer.encodeClearOnly(pass);
  }
  int updates = 0;
};

// Holds a reference to every surface presented, so each frame's pixels stay readable after the
// ring moves on; the mutex guards shown because the test polls count() while the renderer presents
// from its queue.
class RecordingLayer final : public Layer {
public:
  void setFrame(platform::Size) override {}
  void setContents(std::shared_ptr<platform::Surface> surface) override {
    std::lock_guard g(m);
    shown.push_back(std::move(surface));
  }
  void commit() override {}
  size_t count() {
    std::lock_guard g(m);
    return shown.size();
  }
  std::mutex m;
  std::vector<std::shared_ptr<platform::Surface>> shown;
};

struct BGRA {
  uint8_t b, g, r, a;
};

BGRA pixel(platform::Surface& s, int x, int y) {
  platform::SurfaceLock lock(s);
  // Assumes 4 bytes per pixel in B, G, R, A order; x = 95, y = 0 starts 380 bytes into the first
  // row. The lock lasts only while the four bytes are copied out.
  const uint8_t* p = s.baseAddress() + y * s.bytesPerRow() + x * 4;
  return BGRA{p[0], p[1], p[2], p[3]};
}

// Ticks once and waits for the GPU to hand the frame back.
bool frame(platform::FakeClock& clock, WindowRenderer& renderer, RecordingLayer& layer, double step) {
  // Counted before the tick, so only a surface presented after this advance ends the wait.
  size_t before = layer.count();
  clock.advance(step);
  return noctivar::testing::waitUntil([&] {
    // The empty sync lets work already queued on the renderer run before each check; the result is
    // whatever waitUntil reports.
    renderer.queue().sync([] {});
    return layer.count() > before;
  });
}

} // namespace

TEST(GpuWindowRenderer, FramesAreReadBackIntoThePresentedSurfaces) {
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  platform::FakeClock clock;
  auto layer = std::make_shared<RecordingLayer>();
  // A 48 x 20 destination at scale 2 gives surfaces of 96 x 40 pixels.
  auto renderer = WindowRenderer::make("display-gl", layer, Destination{{48, 20}, 2, 1}, 1.0,
                                       GpuFrameBackend::make(device), clock);
  ASSERT_TRUE(renderer);
  renderer->start(engine::sceneType<SolidScene>(), engine::SceneSettings{}, 1, 30);
  renderer->queue().sync([] {});
  // A step of 0 produces the first frame without moving time; the second frame advances by 1/30.
  ASSERT_TRUE(frame(clock, *renderer, *layer, 0));
  ASSERT_TRUE(frame(clock, *renderer, *layer, 1.0 / 30));
  // The first surface shows one update and the second two, so their red bytes read 1 and 2.
  auto first = layer->shown[0], second = layer->shown[1];
  EXPECT_NE(first, second); // consecutive frames go to different ring surfaces
  EXPECT_EQ(first->width(), 96);
  EXPECT_EQ(first->height(), 40);
  // The four corners of the 96 x 40 surface confirm the clear reached every edge.
  for (auto [x, y] : {std::pair{0, 0}, {95, 0}, {0, 39}, {95, 39}}) {
    auto p = pixel(*first, x, y);
    EXPECT_EQ(p.r, 1);
    EXPECT_EQ(p.g, 102);
    EXPECT_EQ(p.b, 153);
    EXPECT_EQ(p.a, 255);
  }
  EXPECT_EQ(pixel(*second, 50, 20).r, 2);
  // latestSurface follows the most recently presented surface.
  EXPECT_EQ(renderer->latestSurface(), second);
  renderer->stop();
}

// The ring's surfaces share one render target: a frame is in its surface before the next one
// starts, so every surface keeps the frame it was given.
TEST(GpuWindowRenderer, TheRingSharesOneRenderTargetAndEverySurfaceKeepsItsFrame) {
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  platform::FakeClock clock;
  auto layer = std::make_shared<RecordingLayer>();
  auto renderer = WindowRenderer::make("display-shared", layer, Destination{{48, 20}, 1, 1}, 1.0,
                                       GpuFrameBackend::make(device), clock);
  ASSERT_TRUE(renderer);
  // Read after make, so only what start allocates is measured.
  const uint64_t before = device->allocationCount();
  renderer->start(engine::sceneType<SolidScene>(), engine::SceneSettings{}, 1, 30);
  renderer->queue().sync([] {});
  EXPECT_EQ(device->allocationCount() - before, 1u); // one target for three surfaces
  ASSERT_TRUE(frame(clock, *renderer, *layer, 0));
  // Three frames in all, one at time 0 and two 1/30 steps, one per ring surface.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(frame(clock, *renderer, *layer, 1.0 / 30));
  ASSERT_EQ(layer->shown.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Surface i must still hold red i + 1; a later frame reaching it through the shared target
    // would raise that value.
    EXPECT_EQ(pixel(*layer->shown[i], 10, 5).r, i + 1);
    EXPECT_EQ(pixel(*layer->shown[i], 47, 19).b, 153);
  }
  renderer->stop();
}

// The start-up's warm-up compiles the selected scene's pipelines; the first renderer takes its
// context over and builds that scene without linking a program of its own.
TEST(GpuWindowRenderer, AfterTheWarmupTheFirstWindowLinksNoProgram) {
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  engine::AppSettings settings;
  settings.selectedSceneID = "starfield";
  const uint64_t before = device->programsLinked();
  // The provider hands the warm-up a copy of settings naming starfield; waiting and joining before
  // the next read means warmed includes every program the warm-up linked.
  std::thread warmup = PipelineWarmup::begin(scenes::catalogue(), [settings] { return std::optional(settings); });
  PipelineWarmup::wait();
  warmup.join();
  const uint64_t warmed = device->programsLinked();
  EXPECT_GT(warmed, before);

  const auto* starfield = engine::SceneRegistry::type(scenes::catalogue(), "starfield");
  platform::FakeClock clock;
  auto layer = std::make_shared<RecordingLayer>();
  auto renderer = WindowRenderer::make("display-warm", layer, Destination{{160, 90}, 1, 1}, 1.0,
                                       GpuFrameBackend::make(device), clock);
  ASSERT_TRUE(renderer);
  renderer->start(*starfield, settings.settings(starfield->descriptor()), 42, 30);
  renderer->queue().sync([] {});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(frame(clock, *renderer, *layer, i == 0 ? 0 : 0.1));
  // An unchanged count means building and drawing starfield reused the warmed programs.
  EXPECT_EQ(device->programsLinked(), warmed);
  renderer->stop();
}

// A stopped renderer hands its queue's context to the next one: a restart of the same scene (a
// settings change, the next scene) compiles nothing, and the stopped window keeps its last frame.
TEST(GpuWindowRenderer, ARestartedSceneLinksNoProgram) {
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  const auto* starfield = engine::SceneRegistry::type(scenes::catalogue(), "starfield");
  engine::AppSettings settings;
  platform::FakeClock clock;
  // Each call runs a full window lifecycle under its own key: start, two frames, stop, then a
  // check that the stopped window kept its last surface.
  auto run = [&](const std::string& key) {
    auto layer = std::make_shared<RecordingLayer>();
    auto renderer = WindowRenderer::make(key, layer, Destination{{160, 90}, 1, 1}, 1.0, GpuFrameBackend::make(device), clock);
    renderer->start(*starfield, settings.settings(starfield->descriptor()), 42, 30);
    renderer->queue().sync([] {});
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(frame(clock, *renderer, *layer, i == 0 ? 0 : 0.1));
    renderer->stop();
    EXPECT_NE(renderer->latestSurface(), nullptr);
    return renderer; // its queue thread lives on
  };
  auto first = run("display-first");
  // Read after the first run, so the baseline already includes what the first renderer had to
  // link.
  const uint64_t linked = device->programsLinked();
  auto second = run("display-second");
  EXPECT_EQ(device->programsLinked(), linked);
}

TEST(GpuWindowRenderer, PipesDrawsSomethingOtherThanBlack) {
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  ASSERT_NE(pipes, nullptr);
  platform::FakeClock clock;
  auto layer = std::make_shared<RecordingLayer>();
  auto renderer = WindowRenderer::make("display-pipes", layer, Destination{{160, 90}, 1, 1}, 1.0,
                                       GpuFrameBackend::make(device), clock);
  ASSERT_TRUE(renderer);
  engine::AppSettings settings;
  renderer->start(*pipes, settings.settings(pipes->descriptor()), 42, 30);
  renderer->queue().sync([] {});
  // One frame at time 0, then three 0.1 steps, giving the pipes scene time to draw.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(frame(clock, *renderer, *layer, i == 0 ? 0 : 0.1));
  auto surface = renderer->latestSurface();
  ASSERT_TRUE(surface);
  int lit = 0;
  // Samples every third pixel of the 160 x 90 surface, 54 columns by 30 rows or 1620 samples; a
  // sample is lit when its channels sum above 30, and more than 10 must be lit.
  for (int y = 0; y < 90; y += 3)
    for (int x = 0; x < 160; x += 3) {
      auto p = pixel(*surface, x, y);
      if (p.r + p.g + p.b > 30) ++lit;
    }
  EXPECT_GT(lit, 10);
  renderer->stop();
}

TEST(GpuWindowRenderer, RestartedRenderersLeaveNoDescriptorsBehind) {
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  auto openDescriptors = [] {
    int n = 0;
    // Counts open descriptors by listing /proc/self/fd on Linux; both counts are taken the same
    // way, so they compare alike.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  platform::FakeClock clock;
  auto layer = std::make_shared<RecordingLayer>();
  auto cycle = [&] {
    auto renderer = WindowRenderer::make("display-cycle", layer, Destination{{32, 32}, 1, 1}, 1.0,
                                         GpuFrameBackend::make(device), clock);
    ASSERT_TRUE(renderer);
    renderer->start(engine::sceneType<SolidScene>(), engine::SceneSettings{}, 1, 30);
    renderer->queue().sync([] {});
    ASSERT_TRUE(frame(clock, *renderer, *layer, 0));
    // Advancing without waiting means stop runs while that frame is still unfinished.
    clock.advance(1.0 / 30); // leaves a frame in flight
    renderer->stop();
  };
  cycle(); // the first one makes the device's own threads and contexts
  // Dropping the first cycle's surfaces before the baseline keeps them out of the count.
  layer->shown.clear();
  int before = openDescriptors();
  for (int i = 0; i < 10; ++i) cycle();
  layer->shown.clear(); // the surfaces shown last are released with the layer's references
  // Ten cycles with a slack of 2: a leak of even one descriptor per cycle would add 10 and fail.
  EXPECT_LE(openDescriptors(), before + 2);
}
