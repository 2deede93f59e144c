// The window renderer's GPU side: one BGRA render target for the ring's frame surfaces, read back
// into the frame's surface on the device's completion thread once the GPU has finished the frame.
#pragma once

#include "extension/rendering/FrameBackend.h"

#include <memory>

namespace noctivar::gpu {
class CommandQueue;
class Texture;
}

namespace noctivar::extension {

class GpuFrameBackend final : public FrameBackend {
public:
  // Null when there is no device or it cannot make a command queue. One per renderer: a command
  // queue is used from one thread.
  static std::shared_ptr<GpuFrameBackend> make(gpu::Device* device);
  ~GpuFrameBackend() override;

  gpu::Device* device() override { return device_; }
  void sceneReleased() override;
  int64_t maxTextureSize() const override;
  std::unique_ptr<FrameTarget> makeTarget(std::shared_ptr<platform::Surface> surface) override;
  bool renderFrame(FrameTarget& target, const std::function<void()>& advance, const Draw& draw,
                   std::function<void()> completed) override;

private:
  GpuFrameBackend(gpu::Device* device, std::unique_ptr<gpu::CommandQueue> queue);
  gpu::Device* device_;
  std::unique_ptr<gpu::CommandQueue> queue_;
  std::weak_ptr<gpu::Texture> sharedTarget_;
};

} // namespace noctivar::extension
