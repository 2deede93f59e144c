// The host's costs on this machine: one hosted window's frame (tick to presented surface, read-back
// included) against the bare render of the same "pipes" frame at 1920x1080, a renderer's start to
// its first presented surface, the CPU of a paused window, and the one-second policy tick.
// Frame benchmarks report wall time and the CPU time of the whole process (all llvmpipe threads).
#include "engine/AppSettings.h"
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/ScenePass.h"
#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"
#include "engine/gpu/Gpu.h"
#include "extension/host/HostController.h"
#include "extension/rendering/GpuFrameBackend.h"
#include "extension/rendering/WindowRenderer.h"
#include "platform/clock/Clock.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/LocalNotificationCenter.h"
#include "platform/screens/FakeScreens.h"
#include "platform/surface/Surface.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <ctime>
#include <thread>

using namespace noctivar;
using namespace noctivar::extension;

namespace {

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Counts presented surfaces and lets the benchmark wait for the next one.
class WaitingLayer final : public Layer {
public:
  void setFrame(platform::Size) override {}
  void setContents(std::shared_ptr<platform::Surface>) override {
    std::lock_guard g(m);
    ++shown;
    cv.notify_all();
  }
  void commit() override {}
  int count() {
    std::lock_guard g(m);
    return shown;
  }
  void waitBeyond(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return shown > n; });
  }

private:
  std::mutex m;
  std::condition_variable cv;
  int shown = 0;
};

const engine::SceneType& pipes() { return *engine::SceneRegistry::type(scenes::catalogue(), "pipes"); }
engine::SceneSettings pipesSettings() { return engine::AppSettings{}.settings(pipes().descriptor()); }

constexpr double frameStep = 1.0 / 30;

void BareFrame(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  auto queue = device->makeCommandQueue();
  auto target = device->makeTexture({.width = 1920, .height = 1080,
                                     .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  engine::SceneDriver driver(pipes(), device, pipesSettings(), 42);
  driver.resize(1920, 1080, 1);
  auto frame = [&] {
    driver.scene().update(frameStep);
    engine::renderSceneFrame(driver.scene(), *queue, *target);
  };
  for (int i = 0; i < 3; ++i) frame(); // past the first frame's one-time costs, as the hosted frame
  double cpu0 = processCpuSeconds();
  for (auto _ : state) frame();
  state.counters["process_cpu_ms"] =
      benchmark::Counter((processCpuSeconds() - cpu0) * 1e3 / double(state.iterations()));
}
BENCHMARK(BareFrame)->Name("pipes_1080p/bare_render")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void HostedFrame(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  platform::FakeClock clock;
  auto layer = std::make_shared<WaitingLayer>();
  auto renderer =
      WindowRenderer::make("display-bench", layer, Destination{{1920, 1080}, 1, 1}, 1.0, GpuFrameBackend::make(device), clock);
  renderer->start(pipes(), pipesSettings(), 42, 30);
  renderer->queue().sync([] {});
  clock.advance(0);
  layer->waitBeyond(0);
  for (int i = 1; i < 3; ++i) {
    clock.advance(frameStep);
    layer->waitBeyond(i);
  }
  double cpu0 = processCpuSeconds();
  for (auto _ : state) {
    int n = layer->count();
    clock.advance(frameStep); // tick: update, encode, commit
    layer->waitBeyond(n);     // GPU done, read back, presented
  }
  state.counters["process_cpu_ms"] =
      benchmark::Counter((processCpuSeconds() - cpu0) * 1e3 / double(state.iterations()));
  renderer->stop();
}
BENCHMARK(HostedFrame)->Name("pipes_1080p/hosted_frame")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void FirstFrame(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  for (auto _ : state) {
    auto layer = std::make_shared<WaitingLayer>();
    auto renderer = WindowRenderer::make("display-first", layer, Destination{{1920, 1080}, 1, 1}, 1.0,
                                         GpuFrameBackend::make(device), platform::Clock::system());
    renderer->start(pipes(), pipesSettings(), 42, 30);
    layer->waitBeyond(0);
    state.PauseTiming();
    renderer->stop();
    renderer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(FirstFrame)->Name("pipes_1080p/start_to_first_surface")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The part of the start that is the scene's own: building pipes and sizing it for 1080p.
void SceneStart(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  for (auto _ : state) {
    engine::SceneDriver driver(pipes(), device, pipesSettings(), 42);
    driver.resize(1920, 1080, 1);
  }
}
BENCHMARK(SceneStart)->Name("pipes_1080p/scene_init")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The first GPU use on a fresh thread (its GL context) and a 1080p ring of three surfaces.
void FreshThreadAndRing(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  for (auto _ : state) {
    platform::DispatchQueue queue("com.noctivar.render.bench");
    queue.sync([&] {
      auto backend = GpuFrameBackend::make(device);
      for (int i = 0; i < 3; ++i) {
        auto surface = platform::Surface::create(1920, 1080);
        benchmark::DoNotOptimize(backend->makeTarget(surface));
      }
    });
  }
}
BENCHMARK(FreshThreadAndRing)->Name("pipes_1080p/fresh_thread_and_ring")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The scene's own share of a start: a fresh pipes instance's first frame, built and drawn on the
// calling thread and waited for (no surfaces, no read-back).
void SceneFirstFrame(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  auto target = device->makeTexture({.width = 1920, .height = 1080,
                                     .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto queue = device->makeCommandQueue();
  for (auto _ : state) {
    engine::SceneDriver driver(pipes(), device, pipesSettings(), 42);
    driver.resize(1920, 1080, 1);
    driver.scene().update(0);
    engine::renderSceneFrame(driver.scene(), *queue, *target);
  }
}
BENCHMARK(SceneFirstFrame)->Name("pipes_1080p/scene_first_frame")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PausedWindow(benchmark::State& state) {
  auto* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  auto layer = std::make_shared<WaitingLayer>();
  auto renderer = WindowRenderer::make("display-paused", layer, Destination{{1920, 1080}, 1, 1}, 1.0,
                                       GpuFrameBackend::make(device), platform::Clock::system());
  renderer->start(pipes(), pipesSettings(), 42, 30);
  layer->waitBeyond(0);
  renderer->setFPS(0);
  renderer->queue().sync([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The benchmark's own thread only sleeps here; what is left is the window's queue, the GPU
  // completion thread and llvmpipe's workers.
  double cpu0 = processCpuSeconds() - cpuSeconds(CLOCK_THREAD_CPUTIME_ID), wall = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wall += 0.1;
  }
  double cpu1 = processCpuSeconds() - cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  state.counters["other_threads_cpu_ms_per_s"] = benchmark::Counter((cpu1 - cpu0) * 1e3 / wall);
  renderer->stop();
}
BENCHMARK(PausedWindow)->Name("paused_window/idle_second")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// A renderer that does nothing: the policy tick's own cost.
class NullRenderer final : public WindowRendering {
public:
  NullRenderer() : queue_("com.noctivar.render.bench") {}
  void start(const engine::SceneType&, const engine::SceneSettings&, uint64_t, int64_t) override {}
  void resize(const Destination&, double) override {}
  void setFPS(int64_t) override {}
  void stop() override { queue_.sync([] {}); }
  std::shared_ptr<platform::Surface> latestSurface() override { return nullptr; }
  platform::DispatchQueue& queue() override { return queue_; }

private:
  platform::DispatchQueue queue_;
};

void PolicyTick(benchmark::State& state) {
  platform::FakeClock clock;
  platform::LocalNotificationCenter notifications;
  platform::FakeScreens screens;
  std::vector<platform::WindowEntry> windows;
  for (int i = 0; i < 20; ++i)
    windows.push_back({0, 1.0, platform::Rect{double(i * 90), double(i * 40), 800, 600}});
  screens.setWindows(windows);
  HostEnvironment env;
  env.clock = &clock;
  env.notifications = &notifications;
  env.screens = &screens;
  env.catalogue = scenes::catalogue();
  env.probeEnergy = [] { return EnergyState::current(); };
  env.readSettings = [] { return std::optional<engine::AppSettings>(); };
  env.makeRenderer = [](const std::string&, std::shared_ptr<Layer>, const Destination&, double) {
    return std::make_shared<NullRenderer>();
  };
  env.systemRandom = [] { return uint64_t{7}; };
  env.exit = [](int) {};
  HostController controller(env);
  controller.start();
  int64_t count = state.range(0);
  for (int64_t i = 0; i < count; ++i) {
    auto display = uint32_t(i + 1);
    screens.setDisplay(display, {platform::Rect{1920.0 * double(i), 0, 1920, 1080}, std::nullopt});
    char id[64];
    std::snprintf(id, sizeof id, "%08X-0000-0000-0000-000000000000", unsigned(i));
    controller.attach(std::make_shared<HostedWindow>(id, nullptr, nullptr, nullptr, std::chrono::system_clock::now(),
                                                     Destination{{1920, 1080}, 2, display}, RequestContext{}));
  }
  for (auto _ : state) clock.advance(1.0); // one tick, run on the policy queue
}
BENCHMARK(PolicyTick)->Name("policy_tick/desktop_windows")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
