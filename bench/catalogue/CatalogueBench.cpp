// One frame of every scene in the catalogue: update by 1/60 s, render in the scene pass, wait for
// the GPU. Each scene runs at 1280x720 and 1920x1080 with its default settings and a fixed seed; a
// fixed warm-up (10 s of simulated time, then 10 rendered frames) precedes a fixed number of timed
// frames, so two builds do the same work. "CPU" is the whole process's CPU time per frame,
// llvmpipe's threads included; "Time" is wall time. Scenes join by being in the catalogue.
//
//   build-release/bench/catalogue/bench_catalogue --benchmark_filter='catalogue/pipes/'
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/ScenePass.h"
#include "scenes/Catalogue.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace noctivar;

namespace {

constexpr double frameStep = 1.0 / 60;
constexpr int warmupUpdates = 10 * 60;
constexpr int warmupFrames = 10;
constexpr int timedFrames = 120;
constexpr uint64_t seed = 96624215;

void sceneFrame(benchmark::State& state, const engine::SceneType* type, int width, int height) {
  gpu::Device* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  auto target = device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = width, .height = height,
                                     .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto queue = device->makeCommandQueue();
  if (!target || !queue) return state.SkipWithError("no target");
  engine::SceneDriver driver(*type, device, engine::SceneSettings(type->descriptor().settings, {}), seed);
  driver.resize(width, height, 1);
  for (int i = 0; i < warmupUpdates; ++i) driver.scene().update(frameStep);
  auto frame = [&] {
    driver.scene().update(frameStep);
    return engine::renderSceneFrame(driver.scene(), *queue, *target);
  };
  for (int i = 0; i < warmupFrames; ++i)
    if (auto error = frame()) return state.SkipWithError(error->c_str());
  for (auto _ : state) frame();
}

} // namespace

int main(int argc, char** argv) {
  // The figures compare across builds and with the peers at the same llvmpipe thread count.
  setenv("LP_NUM_THREADS", "2", 0);
  const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}};
  for (const engine::SceneType& type : scenes::catalogue())
    for (auto [width, height] : sizes) {
      std::string name = "catalogue/" + type.descriptor().id + "/" + std::to_string(width) + "x" + std::to_string(height);
      benchmark::RegisterBenchmark(name.c_str(), sceneFrame, &type, width, height)
          ->Iterations(timedFrames)
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
