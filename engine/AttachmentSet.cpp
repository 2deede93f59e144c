/*
 * Keeps one scene's multisample colour texture and depth texture sized to its drawable. configure
 * runs on each pass descriptor: it reads the drawable's size, calls ensure, then sends colour into
 * the multisample texture and resolves it into the drawable. ensure rebuilds only when the size
 * changes and lowers the sample count when the device refuses a texture. It records the count it
 * reached in targetSampleCount_, which pipelines must match.
 */
#include "engine/AttachmentSet.h"

#include <algorithm>

namespace noctivar::engine {

AttachmentSet::AttachmentSet(gpu::Device* device, int sampleCount, bool wantsDepth)
    : device_(device), sampleCount_(sampleCount), targetSampleCount_(sampleCount), wantsDepth_(wantsDepth) {}

int AttachmentSet::supportedSampleCount(const std::function<bool(int)>& supports, int requested) {
  for (int candidate : {requested, 4, 2}) {
    // Only lower fallbacks are tried. For a request of 3 the candidates are 3 then 2, with 4
    // skipped. For 1 or 0 both fallbacks are skipped, so the result is the request if supported,
    // else 1.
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
  // After a fallback to one sample, targetSampleCount_ is below 2, so the same size is not rebuilt
  // on every frame.
  if (size == pixelSize_ && (msaaColor_ || targetSampleCount_ < 2)) return;
  pixelSize_ = size;
  // The old targets go first: at the largest sizes the new ones need their memory.
  msaaColor_.reset();
  depth_.reset();
  auto make = [&](gpu::PixelFormat format, int samples, gpu::TextureUsage usage) {
    return device_->makeTexture(
        {.pixelFormat = format, .width = size.width, .height = size.height, .sampleCount = samples, .usage = usage});
  };
  // Starts from sampleCount_, not targetSampleCount_, so a new size tries the full count again.
  // Example: 4 is refused, supportedSampleCount(device, 3) gives 3 or 2, and if that is refused
  // too the next call gives 1 and the loop ends.
  int samples = device_ ? std::max(sampleCount_, 1) : 1;
  // A device may refuse a multisample target that its sides allow (llvmpipe: 4x beyond about
  // 10000 by 10000 pixels): fewer samples then, so that the scene still draws, antialiased as far
  // as the device can.
  while (device_ && samples >= 2) {
    msaaColor_ = make(gpu::PixelFormat::bgra8Unorm, samples,
                      gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead);
    if (msaaColor_ && wantsDepth_) depth_ = make(gpu::PixelFormat::depth32Float, samples, gpu::TextureUsage::renderTarget);
    if (msaaColor_ && (depth_ || !wantsDepth_)) break;
    msaaColor_.reset();
    depth_.reset();
    samples = supportedSampleCount(device_, samples - 1);
  }
  targetSampleCount_ = samples;
  // Without multisampling, colour is stored straight into the drawable, but depth still needs its
  // own single-sample texture.
  if (samples < 2 && wantsDepth_ && device_)
    depth_ = make(gpu::PixelFormat::depth32Float, 1, gpu::TextureUsage::renderTarget);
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
