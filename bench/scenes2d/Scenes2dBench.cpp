// Cost of one 1920 × 1080 frame of 2D-kit scenes in settings other than their defaults (the defaults
// of every scene are in bench/catalogue), and of the pixel presenter alone: update for 1/30 s,
// render, and the wait for the GPU. Process CPU time counts llvmpipe's threads too, so it is what
// a wallpaper costs the machine. Run: build/bench/scenes2d/bench_scenes2d
#include "engine/MetalSupport.h"
#include "engine/PixelPresenter.h"
#include "engine/SceneRegistry.h"
#include "engine/ScenePass.h"
#include "scenes/Catalogue.h"

#include <benchmark/benchmark.h>

using namespace noctivar;

namespace {

void frame(benchmark::State& state, const char* id, std::map<std::string, engine::SettingValue> stored) {
  gpu::Device* device = engine::MetalSupport::device();
  const engine::SceneType* type = engine::SceneRegistry::type(scenes::catalogue(), id);
  if (!device || !type) {
    state.SkipWithError("no device or no such scene");
    return;
  }
  auto queue = device->makeCommandQueue();
  auto target = device->makeTexture(
      {.width = 1920, .height = 1080, .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto scene = type->make(device, engine::SceneSettings(type->descriptor().settings, stored), 96624215);
  scene->resize({1920, 1080}, 1);
  for (int i = 0; i < 300; ++i) scene->update(1.0 / 30); // settle into play
  for (auto _ : state) {
    scene->update(1.0 / 30);
    engine::renderSceneFrame(*scene, *queue, *target);
  }
}

} // namespace

BENCHMARK_CAPTURE(frame, classic_stars_3000_round, "classic-stars",
                  {{"stars", engine::SettingValue::number(3000)}, {"square", engine::SettingValue::boolean(false)}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

namespace {

// The presenter alone: a 92 × 61 canvas (the snake's) shown on 1920 × 1080 (or `width` × `height`)
// in each look, either the same pixels every frame (the kept image is copied) or new ones (the look
// is drawn again). pixelated_redrawn is the floor other frames are measured against: one plain
// full-screen textured pass.
void present(benchmark::State& state, engine::PixelPresentStyle::ModeB look, bool redrawn, int width = 1920,
             int height = 1080) {
  gpu::Device* device = engine::MetalSupport::device();
  if (!device) {
    state.SkipWithError("no device");
    return;
  }
  auto queue = device->makeCommandQueue();
  auto target = device->makeTexture(
      {.width = width, .height = height, .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  engine::PixelPresenter presenter(device, engine::PixelPresenter::makePipeline(device));
  engine::PixelCanvas canvas(92, 61, 0xFF9BBC4E);
  canvas.text("HI 0123", 2, 2, 1, 0xFF26331A, 1);
  const engine::PixelPresentStyle style{engine::PixelPresentStyle::ModeA::fit, look, {0.5f, 0.6f, 0.3f}, 0.7f};
  float time = 0;
  int frame = 0;
  for (auto _ : state) {
    if (redrawn) {
      canvas.clear(++frame % 2 ? 0xFF9BBC4E : 0xFF9BBC4F);
      canvas.text("HI 0123", 2, 2, 1, 0xFF26331A, 1);
    }
    auto cb = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = target.get(), .loadAction = gpu::LoadAction::clear};
    presenter.present(canvas, style, time += 1.0f / 30, pass, *cb);
    cb->commit();
    cb->waitUntilCompleted();
  }
}

using Look = engine::PixelPresentStyle::ModeB;

} // namespace

#define PRESENT(name, look)                                                                                       \
  BENCHMARK_CAPTURE(present, name, look, false)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(present, name##_redrawn, look, true)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)

PRESENT(pixelated, Look::pixelated);
PRESENT(crt, Look::crt);
PRESENT(lcd, Look::lcd);
PRESENT(tape, Look::tape);
PRESENT(smooth, Look::smooth);
// The floor and the tape at the catalogue benchmark's 1280 × 720.
BENCHMARK_CAPTURE(present, pixelated_redrawn_720p, Look::pixelated, true, 1280, 720)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(present, tape_720p, Look::tape, false, 1280, 720)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(present, tape_redrawn_720p, Look::tape, true, 1280, 720)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
