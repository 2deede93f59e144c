#include "extension/rendering/PipelineWarmup.h"

#include "engine/MetalSupport.h"
#include "engine/ScenePass.h"
#include "engine/SceneRegistry.h"
#include "engine/gpu/Gpu.h"
#include "platform/log/Log.h"

#include <chrono>
#include <future>
#include <malloc.h>
#include <mutex>
#include <thread>

namespace noctivar::extension {

namespace {

std::mutex warmupMutex;
std::shared_future<void> running;

// Small: the frame only has to reach every pipeline's first draw, not to be seen.
constexpr int warmupWidth = 64, warmupHeight = 36;

void warm(const engine::SceneType* sceneType, const engine::SceneSettings& settings) {
  auto* device = engine::MetalSupport::device();
  if (!device || !sceneType) return;
  auto started = std::chrono::steady_clock::now();
  auto target = device->makeTexture({.width = warmupWidth,
                                     .height = warmupHeight,
                                     .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  auto queue = device->makeCommandQueue();
  if (!target || !queue) return;
  auto scene = sceneType->make(device, settings, 0);
  scene->resize({double(warmupWidth), double(warmupHeight)}, 1.0);
  scene->update(0);
  auto error = engine::renderSceneFrame(*scene, *queue, *target);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  platform::Log::host().info("warm-up: " + sceneType->descriptor().id + " pipelines ready in " +
                             std::to_string(int64_t(ms)) + " ms" + (error ? " (" + *error + ")" : ""));
}

} // namespace

const engine::SceneType* PipelineWarmup::sceneFor(std::span<const engine::SceneType> catalogue,
                                                  const engine::AppSettings& settings) {
  if (auto* selected = engine::SceneRegistry::type(catalogue, settings.selectedSceneID)) return selected;
  return engine::SceneRegistry::type(catalogue, "pipes");
}

std::thread PipelineWarmup::begin(std::span<const engine::SceneType> catalogue,
                                  std::function<std::optional<engine::AppSettings>()> readSettings) {
  std::lock_guard lock(warmupMutex);
  if (running.valid()) running.wait();
  std::promise<void> done;
  running = done.get_future().share();
  return std::thread([catalogue, readSettings = std::move(readSettings), done = std::move(done)]() mutable {
    {
      auto settings = (readSettings ? readSettings() : std::nullopt).value_or(engine::AppSettings{});
      const engine::SceneType* sceneType = sceneFor(catalogue, settings);
      warm(sceneType, sceneType ? settings.settings(sceneType->descriptor()) : engine::SceneSettings{});
    }
    // The warm-up's scene is gone, but the device keeps freed memory in the heap (its per-frame
    // churn workaround), so its buffers would stay resident for the process's life: the canvas
    // clocks alone leave some 56 MB in this thread's arena. Hand them back.
    malloc_trim(0);
    // Ready only once the thread is gone, so its context is parked for the renderer that waited.
    done.set_value_at_thread_exit();
  });
}

void PipelineWarmup::wait() {
  std::shared_future<void> pending;
  {
    std::lock_guard lock(warmupMutex);
    pending = running;
  }
  // A warm-up that hangs must not hold a window back for good: after this long it builds its own.
  if (pending.valid()) pending.wait_for(std::chrono::seconds(10));
}

} // namespace noctivar::extension
