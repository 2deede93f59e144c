/*
 * Keeps one offscreen texture and refills it by drawing a three-vertex triangle with the caller's
 * pipeline and fragment bytes. It redraws only when the size changes, the caller marks it stale,
 * or no texture exists yet.
 */
#include "scenes/shared/BackdropTexture.h"

namespace noctivar::scenes {

gpu::Texture* BackdropTexture::get(gpu::Device& device, gpu::CommandBuffer& commandBuffer, int width, int height,
                                   bool stale, gpu::RenderPipelineState& pipeline, const void* bytes,
                                   std::size_t length, const char* label) {
  // A size change or the stale flag forces a new texture. Otherwise the existing one is returned
  // without encoding any work.
  if (texture_ && texture_->width() == width && texture_->height() == height && !stale) return texture_.get();
  texture_ = device.makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm, .width = width, .height = height,
                                 .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  if (!texture_) return nullptr;
  gpu::RenderPassDescriptor pass;
  // The old contents are not loaded, since the draw replaces them.
  pass.colorAttachments[0] = {.texture = texture_.get(), .loadAction = gpu::LoadAction::dontCare,
                              .storeAction = gpu::StoreAction::store};
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  if (!encoder) {
    // The texture is dropped, so the next call tries again rather than returning an undrawn
    // texture.
    texture_.reset();
    return nullptr;
  }
  encoder->setLabel(label);
  encoder->setRenderPipelineState(pipeline);
  encoder->setFragmentBytes(bytes, length, 0);
  encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
  encoder->endEncoding();
  return texture_.get();
}

} // namespace noctivar::scenes
