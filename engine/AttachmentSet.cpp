#include "engine/AttachmentSet.h"

#include <algorithm>

namespace noctivar::engine {

AttachmentSet::AttachmentSet(gpu::Device* device, int sampleCount, bool wantsDepth)
    : device_(device), sampleCount_(sampleCount), wantsDepth_(wantsDepth) {}

int AttachmentSet::supportedSampleCount(const std::function<bool(int)>& supports, int requested) {
  for (int candidate : {requested, 4, 2}) {
    if (candidate != requested && candidate > requested) continue;
    if (supports(candidate)) return candidate;
  }
  return 1;
}

int AttachmentSet::supportedSampleCount(gpu::Device* device, int requested) {
  if (!device) return 1;
  return supportedSampleCount([device](int n) { return n >= 1 && device->supportsTextureSampleCount(n); }, requested);
}

void AttachmentSet::ensure(int width, int height) {
  const PixelSize size{std::max(width, 1), std::max(height, 1)};
  if (size == pixelSize_ && (msaaColor_ || sampleCount_ < 2)) return;
  pixelSize_ = size;
  msaaColor_.reset();
  if (sampleCount_ >= 2 && device_) {
    msaaColor_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                       .width = size.width,
                                       .height = size.height,
                                       .sampleCount = sampleCount_,
                                       .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  }
  if (wantsDepth_) {
    depth_.reset();
    if (device_)
      depth_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::depth32Float,
                                     .width = size.width,
                                     .height = size.height,
                                     .sampleCount = std::max(sampleCount_, 1),
                                     .usage = gpu::TextureUsage::renderTarget});
  }
}

void AttachmentSet::configure(gpu::RenderPassDescriptor& pass, gpu::ClearColor clear) {
  auto& color = pass.colorAttachments[0];
  gpu::Texture* drawable = color.texture;
  if (drawable) ensure(drawable->width(), drawable->height());
  color.clearColor = clear;
  color.loadAction = gpu::LoadAction::clear;
  if (drawable && msaaColor_) {
    color.texture = msaaColor_.get();
    color.resolveTexture = drawable;
    color.storeAction = gpu::StoreAction::multisampleResolve;
  } else {
    color.storeAction = gpu::StoreAction::store;
  }
  if (wantsDepth_ && depth_) {
    pass.depthAttachment.texture = depth_.get();
    pass.depthAttachment.loadAction = gpu::LoadAction::clear;
    pass.depthAttachment.storeAction = gpu::StoreAction::dontCare;
    pass.depthAttachment.clearDepth = 1.0;
  }
}

} // namespace noctivar::engine
