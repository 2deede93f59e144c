// One frame of every scene in the catalogue: update by 1/60 s, render in the scene pass, wait for
// the GPU. Each scene runs at 1280x720 and 1920x1080 with its default settings and a fixed seed; a
// fixed warm-up (10 s of simulated time, then 10 rendered frames) precedes a fixed number of timed
// frames, so two builds do the same work. "CPU" is the whole process's CPU time per frame,
// llvmpipe's threads included; "Time" is wall time. Scenes join by being in the catalogue.
//
// Pipes' cost follows its picture, which fills for about 40 s and then fades: its rows time frames
// spread evenly over one whole picture, from a fresh start to the next one (each timed frame still
// updates by 1/60 s; the time between them is stepped untimed), which is what a viewer gets.
//
//   build-release/bench/catalogue/bench_catalogue --benchmark_filter='catalogue/pipes/'
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/ScenePass.h"
#include "scenes/Catalogue.h"
#include "scenes/pipes/PipesScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace noctivar;

namespace {

constexpr double frameStep = 1.0 / 60;
constexpr int warmupUpdates = 10 * 60;
constexpr int warmupFrames = 10;
constexpr int timedFrames = 120;
constexpr int cycleFrames = 240;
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
  if (auto* pipes = dynamic_cast<scenes::PipesScene*>(&driver.scene())) {
    // From the start of the next picture, as many updates between timed frames as spread them over
    // the whole picture (its length found on a copy of the simulation).
    const int64_t generation = pipes->simulation().generation();
    while (pipes->simulation().generation() == generation) pipes->update(frameStep);
    scenes::PipesSimulation copy = pipes->simulation();
    int ticks = 0;
    while (copy.generation() == generation + 1) copy.step(1.0 / 120), ++ticks;
    const double between = std::max(ticks / 120.0 / cycleFrames - frameStep, 0.0);
    state.counters["picture_s"] = ticks / 120.0;
    for (auto _ : state) {
      frame();
      state.PauseTiming();
      for (double t = between; t > 0; t -= frameStep) pipes->update(std::min(t, frameStep));
      state.ResumeTiming();
    }
    return;
  }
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
          ->Iterations(type.descriptor().id == "pipes" ? cycleFrames : timedFrames)
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
