// The toolkit-free half of a live preview: one scene driver, rebuilt only when the scene, its
// settings or its seed change, drawn frame by frame off screen through the GPU layer and read back.
// A frame is committed without waiting for it (at most one is in flight); it is read back once the
// GPU has finished it, which then costs a copy and no wait. Called on one thread only (the thread
// that calls it owns its GL context); only `finished` handlers run on the device's completion thread.
#pragma once

#include "app/BitmapImage.h"
#include "engine/Scene.h"
#include "engine/SceneSettings.h"
#include "engine/gpu/Gpu.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace noctivar::engine {
class SceneDriver;
}

namespace noctivar::app {

class PreviewRenderer {
public:
  // What the driver was built from.
  struct Key {
    std::string id;
    engine::SceneSettings settings;
    uint64_t seed = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  static constexpr double firstFrameDt = 1.0 / 60;
  static constexpr double maxFrameDt = 0.1;

  // `device` null: the process's device (none on a machine without one: nothing is drawn).
  explicit PreviewRenderer(gpu::Device* device = nullptr);
  ~PreviewRenderer();
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;

  // (Re)builds the driver unless the key is unchanged; true when it rebuilt (or tried to: without a
  // device the key is stored and nothing is built).
  bool configure(const engine::SceneType& type, const engine::SceneSettings& settings, uint64_t seed);
  // Drops the driver (ends the scene instance); the queue is kept.
  void dismantle();

  // The step of the next frame at media time `now` (seconds): 1/60 after a rebuild, else the time
  // since the last frame capped at 0.1. Stores `now`.
  double nextDt(double now);

  // Starts one frame at the given pixel size and backing scale after advancing by nextDt(now) ×
  // playback speed, and commits it without waiting. `finished` (may be empty) runs on the device's
  // completion thread once the GPU is done with it. False, with the scene and its time untouched,
  // without a driver, while the previous frame is still in flight, or when no target or command
  // buffer can be made.
  bool draw(int pixelWidth, int pixelHeight, double scale, double now, std::function<void()> finished = {});
  // The last drawn frame once the GPU has finished it, handed over once; none while it is in flight.
  std::optional<BitmapImage> takeFrame();
  // Whether a committed frame has not been taken yet.
  bool frameInFlight() const { return inFlight_ != nullptr; }
  // draw() and then waits for that frame: for callers that want one image now (tests, tools).
  std::optional<BitmapImage> frame(int pixelWidth, int pixelHeight, double scale, double now);

  // For tests: runs with each frame's command buffer just before it is committed.
  std::function<void(gpu::CommandBuffer&)> beforeCommit;

  bool hasDriver() const { return driver_ != nullptr; }
  const std::optional<Key>& key() const { return key_; }
  engine::SceneDriver* driver() { return driver_.get(); }
  // How many times a driver was built (for tests of "rebuilds only on change").
  int builds() const { return builds_; }
  // How many frames were committed.
  int framesCommitted() const { return committed_; }

private:
  gpu::Device* device_;
  std::optional<Key> key_;
  std::unique_ptr<gpu::CommandQueue> queue_;
  std::unique_ptr<engine::SceneDriver> driver_;
  std::unique_ptr<gpu::Texture> target_;
  std::shared_ptr<gpu::CommandBuffer> inFlight_;
  std::shared_ptr<std::atomic<bool>> done_; // set on the completion thread
  double lastTime_ = 0;
  int builds_ = 0;
  int committed_ = 0;
};

} // namespace noctivar::app
