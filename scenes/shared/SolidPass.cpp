/*
 * Sets up and runs the opaque, depth-tested pass of the solid scenes. The constructor builds the
 * pipeline and depth state for the supported sample count. Each begin goes through open, which
 * points the pass descriptor at the attachment set's targets and returns a ready encoder, and end
 * finishes the encoding. A tiled begin sends the colour output into the multisample target or a
 * single-sample texture of the pass's own, and remembers the TileResolve and the drawable in
 * tiles_ and drawable_. The matching end then resolves the marked tiles into the drawable and
 * clears both fields, so each begin that returns an encoder is paired with one end.
 */
#include "scenes/shared/SolidPass.h"

#include "engine/MetalSupport.h"

namespace noctivar::scenes {

SolidPass::SolidPass(gpu::Device* device, const char* vertexFunction, const char* fragmentFunction, const char* label,
                     int samples)
    : attachments_(device, engine::AttachmentSet::supportedSampleCount(device, samples), true),
      vertexFunction_(vertexFunction), fragmentFunction_(fragmentFunction), label_(label) {
  // Without a device, pipeline_ and depth_ stay null, so ready() is false and every begin only
  // encodes a clear.
  if (!device) return;
  // Built for the sample count chosen in the initializer; open rebuilds it if the targets end up
  // with a different count.
  pipeline_ = engine::MetalSupport::pipeline(device, vertexFunction, fragmentFunction, attachments_.sampleCount(), true,
                                             engine::MetalSupport::Blending::none, label);
  depth_ = device->makeDepthStencilState({gpu::CompareFunction::less, true});
}

gpu::RenderCommandEncoder* SolidPass::begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                            bool resources, const char* label) {
  return open(pass, commandBuffer, resources, label, nullptr);
}

gpu::RenderCommandEncoder* SolidPass::begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                            bool resources, const char* label, gpu::TileResolve& tiles) {
  return open(pass, commandBuffer, resources, label, &tiles);
}

gpu::RenderCommandEncoder* SolidPass::open(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                           bool resources, const char* label, gpu::TileResolve* tiles) {
  attachments_.configure(pass, {0, 0, 0, 1});
  // configure may settle on fewer samples than the pipeline was built for, and a pipeline has to
  // match its targets. It is rebuilt here from the stored function names and label, which is why
  // the constructor keeps them.
  if (pipeline_ && pipeline_->sampleCount() != attachments_.targetSampleCount())
    pipeline_ = engine::MetalSupport::pipeline(attachments_.device(), vertexFunction_, fragmentFunction_,
                                               attachments_.targetSampleCount(), true,
                                               engine::MetalSupport::Blending::none, label_);
  // Only when a depth texture is attached; this keeps its contents for a later pass that tests
  // against them.
  if (keepsDepth_ && pass.depthAttachment.texture) pass.depthAttachment.storeAction = gpu::StoreAction::store;
  // Reset on every begin, so an untiled or failed begin never leaves end resolving with the
  // previous frame's tiles or drawable.
  tiles_ = nullptr;
  drawable_ = nullptr;
  if (!ready() || !resources) {
    commandBuffer.encodeClearOnly(pass); // never leave an earlier frame on the target
    return nullptr;
  }
  auto& color = pass.colorAttachments[0];
  // Multisampled, the drawable is the resolve texture; single-sample, it is the colour texture
  // itself.
  gpu::Texture* drawable = color.resolveTexture ? color.resolveTexture : color.texture;
  // A single-sample tiled pass cannot draw into the drawable it later resolves into, so it draws
  // into single_, which is remade only when the drawable's size changes.
  if (tiles && drawable && !color.resolveTexture) {
    if (!single_ || single_->width() != drawable->width() || single_->height() != drawable->height())
      single_ = attachments_.device()->makeTexture(
          {.pixelFormat = drawable->pixelFormat(),
           .width = drawable->width(),
           .height = drawable->height(),
           .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    // When that texture cannot be made, the pass falls back to a bare clear, as in the not-ready
    // case.
    if (!single_) {
      commandBuffer.encodeClearOnly(pass);
      return nullptr;
    }
    color.texture = single_.get();
  }
  // From here on the colour texture is the draw target, and only the tile resolve in end writes
  // the drawable. That is why the hardware resolve is removed and nothing is loaded: tiles_->clear
  // below clears the marked tiles instead.
  if (tiles && drawable) {
    // The tiles clear the target in place of the load action and resolve it in end.
    drawable_ = drawable;
    tiles_ = tiles;
    color.resolveTexture = nullptr;
    color.loadAction = gpu::LoadAction::dontCare;
    color.storeAction = gpu::StoreAction::store;
    pass.depthAttachment.loadAction = gpu::LoadAction::dontCare;
  }
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // A failed encoder undoes the tiled state, so a later end resolves nothing.
  if (!encoder) {
    tiles_ = nullptr;
    drawable_ = nullptr;
    return nullptr;
  }
  encoder->setLabel(label);
  // Clears the marked tiles to the same opaque black the untiled pass clears to, before anything
  // is drawn.
  if (tiles_) tiles_->clear(*encoder, {0, 0, 0, 1});
  encoder->setRenderPipelineState(*pipeline_);
  encoder->setDepthStencilState(*depth_);
  encoder->setCullMode(gpu::CullMode::none);
  return encoder;
}

void SolidPass::end(gpu::RenderCommandEncoder& encoder, gpu::CommandBuffer& commandBuffer) {
  encoder.endEncoding();
  // Only after a tiled begin. target() is the texture drawn into, resolved into the drawable, with
  // black outside the marked tiles.
  if (tiles_ && drawable_ && target()) tiles_->resolve(commandBuffer, *target(), *drawable_, {0, 0, 0, 1});
  tiles_ = nullptr;
  drawable_ = nullptr;
}

void SolidPass::end(gpu::RenderCommandEncoder& encoder, gpu::CommandBuffer& commandBuffer,
                    const gpu::RenderPipelineState& resolve,
                    const std::function<void(gpu::RenderCommandEncoder&, const gpu::Texture& samples)>& bind) {
  encoder.endEncoding();
  if (tiles_ && drawable_ && target()) {
    const gpu::Texture& samples = *target();
    // The caller's bind is wrapped so that it gets the drawn-into target along with the encoder
    // that resolveWith hands over.
    tiles_->resolveWith(commandBuffer, *drawable_, {0, 0, 0, 1}, resolve,
                        [&](gpu::RenderCommandEncoder& e) { bind(e, samples); });
  }
  tiles_ = nullptr;
  drawable_ = nullptr;
}

} // namespace noctivar::scenes
