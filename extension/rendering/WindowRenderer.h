// One hosted window's render loop: a scene on its own serial queue, paced by a strict timer,
// drawing into a ring of three frame surfaces that the window's content layer shows.
//
// At most one frame is in flight: a tick that finds the previous frame still on the GPU is
// dropped with its time. Elapsed time per tick is capped at 0.1 s and scaled by the playback speed.
#pragma once

#include "engine/SceneDriver.h"
#include "extension/rendering/Destination.h"
#include "extension/rendering/FrameBackend.h"
#include "extension/rendering/Layer.h"
#include "extension/rendering/WindowRendering.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::platform {
class Clock;
class TimerSource;
} // namespace noctivar::platform

namespace noctivar::extension {

class WindowRenderer final : public WindowRendering, public std::enable_shared_from_this<WindowRenderer> {
public:
  // Null, after "renderer: no Metal device" on the "host" log, when there is no backend (no device
  // or no command queue). The backend belongs to this renderer from now on.
  static std::shared_ptr<WindowRenderer> make(const std::string& displayKey, std::shared_ptr<Layer> layer,
                                              const Destination& destination, double resolutionScale,
                                              std::shared_ptr<FrameBackend> backend, platform::Clock& clock);
  ~WindowRenderer() override;

  void start(const engine::SceneType& sceneType, const engine::SceneSettings& settings, uint64_t seed,
             int64_t fps) override;
  void resize(const Destination& destination, double resolutionScale) override;
  void setFPS(int64_t fps) override;
  void stop() override;
  // The surface last presented from the current ring; null before the first presentation of a
  // ring (an unrendered surface is never handed out) and while the ring is empty.
  std::shared_ptr<platform::Surface> latestSurface() override;
  platform::DispatchQueue& queue() override { return *queue_; }

  const std::string& displayKey() const { return displayKey_; }

  // Pixel side for a side in points: round(round(points x scale) x resolution scale), at least
  // 16; none when not finite or beyond `maxSide`.
  static std::optional<int64_t> pixelSide(double points, double scaleFactor, double resolutionScale, int64_t maxSide);

  // State read on the queue, for tests.
  struct Snapshot {
    int64_t fps = 0;
    bool timerRunning = false;
    bool stopped = false;
    bool hasDriver = false;
    int64_t inFlight = 0;
    size_t ringSize = 0;
    int64_t ringWidth = 0, ringHeight = 0;
    uint64_t ringGeneration = 0;
    int64_t framesPresented = 0; // since the start
  };
  Snapshot snapshot();

private:
  WindowRenderer(const std::string& displayKey, std::shared_ptr<Layer> layer, const Destination& destination,
                 double resolutionScale, std::shared_ptr<FrameBackend> backend, platform::Clock& clock);

  struct Entry {
    std::shared_ptr<platform::Surface> surface;
    std::unique_ptr<FrameTarget> target;
  };

  void rebuildSurfaces();
  void applyFPS(int64_t rate);
  void tick();
  void present(uint64_t generation, size_t index);

  const std::string displayKey_;
  const std::shared_ptr<Layer> layer_;
  platform::Clock& clock_;
  // Declared before the backend: the queue outlives the backend's wait for frames in flight, whose
  // completions hop to it. GPU completions hold the queue, never the renderer.
  const std::shared_ptr<platform::DispatchQueue> queue_;
  const std::shared_ptr<FrameBackend> backend_;

  // Everything below is touched only on queue_.
  std::unique_ptr<engine::SceneDriver> driver_;
  std::vector<std::shared_ptr<Entry>> surfaces_;
  uint64_t ringGeneration_ = 0; // bumped by every rebuild; a presentation of an older ring is dropped
  size_t presentedIndex_ = 0;
  bool presentedInRing_ = false;
  int64_t inFlight_ = 0;
  std::unique_ptr<platform::TimerSource> timer_;
  int64_t fps_ = 0;
  double lastTick_ = 0;
  Destination destination_;
  double resolutionScale_;
  bool stopped_ = false;
  bool attached_ = false;
  int64_t framesPresented_ = 0;
  double statsSince_ = 0;
  int64_t totalPresented_ = 0;
};

} // namespace noctivar::extension
