// Frame loops for the GPU scenes' GL tests: one target drawn into again and again, a pass that
// starts from stale pixels, and the allocation count of steady frames.
#pragma once

#include "SceneGlRender.h"

namespace noctivar::scenes::scenetest {

class FrameLoop {
public:
  FrameLoop(int width, int height) : width_(width), height_(height) {
    device_ = engine::MetalSupport::device();
    if (!device_) {
      ADD_FAILURE() << "no GPU device";
      return;
    }
    queue_ = device_->makeCommandQueue();
    target_ = device_->makeTexture(
        {.width = width, .height = height, .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  }

  gpu::Device* device() const { return device_; }

  // Fills the target with junk that a frame must not leave behind.
  void fillWithJunk() {
    std::vector<uint8_t> junk(size_t(width_) * height_ * 4, 0xAB);
    EXPECT_TRUE(target_->replaceRegion({0, 0, width_, height_}, junk.data(), size_t(width_) * 4));
  }

  // One frame into the target, whose pass loads what is there (the scene decides how to start).
  Frame render(engine::Scene& scene, bool readBack = true) {
    Frame f{width_, height_, {}};
    if (!device_) return f;
    auto cb = queue_->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = target_.get(), .loadAction = gpu::LoadAction::load};
    scene.render(pass, *cb);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    if (readBack) {
      f.bgra.resize(size_t(width_) * height_ * 4);
      EXPECT_TRUE(target_->getBytes(f.bgra.data(), size_t(width_) * 4, {0, 0, width_, height_}));
    }
    return f;
  }

  // GL objects made by `frames` frames after `warmup` frames (which fill rings and targets).
  uint64_t steadyAllocations(engine::Scene& scene, int warmup = 5, int frames = 6) {
    if (!device_) return 0;
    scene.resize({double(width_), double(height_)}, 1);
    for (int i = 0; i < warmup; ++i) {
      scene.update(1.0 / 60);
      render(scene, false);
    }
    const uint64_t before = device_->allocationCount();
    for (int i = 0; i < frames; ++i) {
      scene.update(1.0 / 60);
      render(scene, false);
    }
    return device_->allocationCount() - before;
  }

private:
  int width_;
  int height_;
  gpu::Device* device_ = nullptr;
  std::unique_ptr<gpu::CommandQueue> queue_;
  std::unique_ptr<gpu::Texture> target_;
};

} // namespace noctivar::scenes::scenetest
