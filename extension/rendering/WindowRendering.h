// What the host controller asks of a window's renderer (WindowRenderer, or a test double).
#pragma once

#include "engine/Scene.h"
#include "engine/SceneSettings.h"
#include "extension/rendering/Destination.h"

#include <cstdint>
#include <memory>

namespace noctivar::platform {
class DispatchQueue;
class Surface;
} // namespace noctivar::platform

namespace noctivar::extension {

class WindowRendering {
public:
  virtual ~WindowRendering() = default;

  // Asynchronous on queue(): builds the scene, sizes the surfaces, applies the frame rate.
  virtual void start(const engine::SceneType& sceneType, const engine::SceneSettings& settings, uint64_t seed,
                     int64_t fps) = 0;
  // Asynchronous on queue(): new destination and resolution scale.
  virtual void resize(const Destination& destination, double resolutionScale) = 0;
  // Asynchronous on queue(): new frame rate; below 1 pauses.
  virtual void setFPS(int64_t fps) = 0;
  // Synchronous on queue(): when it returns no tick runs and none will draw again. Must not be
  // called from queue() itself (throws std::logic_error).
  virtual void stop() = 0;
  // Synchronous on queue(): the surface last presented, or null. Must not be called from queue().
  virtual std::shared_ptr<platform::Surface> latestSurface() = 0;

  virtual platform::DispatchQueue& queue() = 0;
};

} // namespace noctivar::extension
