// What a window renderer needs of the GPU: targets that land in frame surfaces, and frames that
// report completion asynchronously.
//
// The GPU backend (GpuFrameBackend) renders into a GL render target and reads it back into the
// surface when the GPU is done; tests use a backend whose frames complete when they say so.
#pragma once

#include "engine/gpu/GpuFwd.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace noctivar::platform {
class Surface;
}

namespace noctivar::extension {

// A render target tied to one surface.
class FrameTarget {
public:
  virtual ~FrameTarget() = default;
  virtual int64_t width() const = 0;
  virtual int64_t height() const = 0;
};

class FrameBackend {
public:
  virtual ~FrameBackend() = default;

  // The device scenes are built on (null only for test doubles).
  virtual gpu::Device* device() = 0;
  // Called on the renderer's queue once the renderer has stopped and let go of its scene and its
  // targets: the GPU backend hands the queue's context, with the scene's compiled pipelines, on to
  // the renderer that starts next (a restart of the same scene then compiles nothing).
  virtual void sceneReleased() {}
  // Largest side of a target, in pixels.
  virtual int64_t maxTextureSize() const = 0;
  // A target of the surface's size whose frames land in `surface`; null when it cannot be made.
  virtual std::unique_ptr<FrameTarget> makeTarget(std::shared_ptr<platform::Surface> surface) = 0;

  using Draw = std::function<void(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer)>;
  // Makes a command buffer, then runs `advance` (the frame's resize and update), then lets `draw`
  // encode into a pass on `target` (load clear to opaque black, store), commits, and calls
  // `completed` from any thread once the surface holds the frame. Returns false, calling nothing,
  // when no command buffer can be made: a frame that cannot be made does not advance the scene.
  // Called on one renderer's queue; `target` stays alive until `completed` ran or the renderer
  // stopped, whichever comes first (a backend keeps what its frame in flight still needs).
  virtual bool renderFrame(FrameTarget& target, const std::function<void()>& advance, const Draw& draw,
                           std::function<void()> completed) = 0;
};

} // namespace noctivar::extension
