#include "app/preview/PreviewRenderer.h"

#include "app/OffscreenRenderer.h"
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"

#include <algorithm>

namespace noctivar::app {

PreviewRenderer::PreviewRenderer(gpu::Device* device) : device_(device) {}

PreviewRenderer::~PreviewRenderer() = default;

bool PreviewRenderer::configure(const engine::SceneType& type, const engine::SceneSettings& settings, uint64_t seed) {
  Key next{type.descriptor().id, settings, seed};
  if (key_ && *key_ == next) return false;
  key_ = std::move(next);
  gpu::Device* device = device_ ? device_ : engine::MetalSupport::device();
  if (!device) return true;
  device_ = device;
  if (!queue_) queue_ = device->makeCommandQueue();
  driver_.reset(); // the old scene ends before the new one counts
  driver_ = std::make_unique<engine::SceneDriver>(type, device, settings, seed);
  ++builds_;
  lastTime_ = 0;
  return true;
}

void PreviewRenderer::dismantle() {
  driver_.reset();
  target_.reset();
}

double PreviewRenderer::nextDt(double now) {
  double dt = lastTime_ == 0 ? firstFrameDt : std::min(now - lastTime_, maxFrameDt);
  lastTime_ = now;
  return std::max(dt, 0.0);
}

std::optional<BitmapImage> PreviewRenderer::frame(int pixelWidth, int pixelHeight, double scale, double now) {
  if (!driver_ || !queue_ || pixelWidth < 1 || pixelHeight < 1) return std::nullopt;
  const int maxSide = device_->maxTextureSize();
  pixelWidth = std::min(pixelWidth, maxSide);
  pixelHeight = std::min(pixelHeight, maxSide);
  if (!target_ || target_->width() != pixelWidth || target_->height() != pixelHeight) {
    target_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                    .width = pixelWidth,
                                    .height = pixelHeight,
                                    .usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget});
    if (!target_) return std::nullopt;
  }
  auto commandBuffer = queue_->makeCommandBuffer();
  if (!commandBuffer) return std::nullopt;
  const double dt = nextDt(now);
  driver_->resize(pixelWidth, pixelHeight, scale);
  driver_->scene().update(dt * driver_->playbackSpeed());
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = target_.get(),
                              .loadAction = gpu::LoadAction::clear,
                              .storeAction = gpu::StoreAction::store,
                              .clearColor = {0, 0, 0, 1}};
  driver_->scene().render(pass, *commandBuffer);
  commandBuffer->commit();
  return OffscreenRenderer::imageFrom(*target_); // waits for this thread's work on the target
}

} // namespace noctivar::app
