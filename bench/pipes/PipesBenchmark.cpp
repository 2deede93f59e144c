// The default scene's cost: one 1280x720 frame (update + render + wait for the GPU) with the default
// settings (4x MSAA), and the simulation step alone. "CPU" is the whole process's CPU time, all of
// llvmpipe's threads included; "Time" is wall time.
//
//   build/bench/pipes/bench_pipes
//   LP_NUM_THREADS=2 taskset -c 0,1 build/bench/pipes/bench_pipes   # the 2-core target
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"
#include "engine/ScenePass.h"
#include "scenes/pipes/PipesScene.h"

#include <benchmark/benchmark.h>

using namespace noctivar;

namespace {

engine::SceneSettings defaults() { return engine::SceneSettings(scenes::PipesScene::descriptor().settings, {}); }

void pipesFrame(benchmark::State& state) {
  gpu::Device* device = engine::MetalSupport::device();
  if (!device) {
    state.SkipWithError("no GPU device");
    return;
  }
  const int width = 1280, height = 720;
  engine::SceneDriver driver(engine::sceneType<scenes::PipesScene>(), device, defaults(), 96624215);
  auto target = device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = width, .height = height,
                                     .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto queue = device->makeCommandQueue();
  driver.resize(width, height, 1);
  // A picture well under way, as a viewer would see it most of the time.
  for (int i = 0; i < 14 * 60; ++i) driver.scene().update(1.0 / 60);

  auto frame = [&] {
    driver.scene().update(1.0 / 60);
    engine::renderSceneFrame(driver.scene(), *queue, *target);
  };
  for (int i = 0; i < 8; ++i) frame(); // targets and ring slots made

  const uint64_t allocationsBefore = device->allocationCount();
  for (auto _ : state) frame();
  auto& scene = static_cast<scenes::PipesScene&>(driver.scene());
  state.counters["instances"] = double(scene.cylinderInstances().size() + scene.sphereInstances().size());
  state.counters["allocations"] = double(device->allocationCount() - allocationsBefore);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(pipesFrame)->Name("pipes_frame_1280x720")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);

// One frame drawn again and again at a point of the picture's cycle: the first picture stepped until
// the grid is filled to range(0) percent (45 is the last growing frame), at range(1) pixels high
// (16:9): how the cost follows the growing geometry.
void pipesPhase(benchmark::State& state) {
  gpu::Device* device = engine::MetalSupport::device();
  if (!device) return state.SkipWithError("no GPU device");
  const int height = int(state.range(1)), width = height * 16 / 9;
  engine::SceneDriver driver(engine::sceneType<scenes::PipesScene>(), device, defaults(), 96624215);
  auto target = device->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = width, .height = height,
                                     .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto queue = device->makeCommandQueue();
  driver.resize(width, height, 1);
  auto& scene = static_cast<scenes::PipesScene&>(driver.scene());
  auto filled = [&] { return double(scene.simulation().occupiedCount()) / double(scene.simulation().occupied().size()); };
  while (!scene.simulation().phase().isFading() && filled() + 0.005 < double(state.range(0)) / 100) scene.update(1.0 / 120);
  for (int i = 0; i < 4; ++i) engine::renderSceneFrame(scene, *queue, *target);
  for (auto _ : state) engine::renderSceneFrame(scene, *queue, *target);
  state.counters["instances"] = double(scene.cylinderInstances().size() + scene.sphereInstances().size());
}
BENCHMARK(pipesPhase)
    ->Name("pipes_phase")
    ->ArgNames({"fill", "height"})
    ->ArgsProduct({{5, 15, 25, 35, 45}, {720, 1080}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(1.0);

void simulationStep(benchmark::State& state) {
  scenes::PipesSimulation sim(scenes::PipesScene::config(defaults()), 96624215);
  for (auto _ : state) {
    sim.step(1.0 / 120);
    benchmark::DoNotOptimize(sim.occupiedCount());
  }
}
BENCHMARK(simulationStep)->Name("pipes_simulation_step")->Unit(benchmark::kNanosecond)->MeasureProcessCPUTime()->UseRealTime();

void buildInstances(benchmark::State& state) {
  scenes::PipesScene scene(nullptr, defaults(), 96624215);
  scene.update(0.25);
  for (int i = 0; i < 14 * 60; ++i) scene.update(1.0 / 60);
  for (auto _ : state) {
    scene.buildInstances();
    benchmark::DoNotOptimize(scene.cylinderInstances().data());
  }
}
BENCHMARK(buildInstances)->Name("pipes_build_instances")->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
