#include "scenes/shared/SolidPass.h"

#include "engine/MetalSupport.h"

namespace noctivar::scenes {

SolidPass::SolidPass(gpu::Device* device, const char* vertexFunction, const char* fragmentFunction, const char* label)
    : attachments_(device, engine::AttachmentSet::supportedSampleCount(device, 4), true) {
  if (!device) return;
  pipeline_ = engine::MetalSupport::pipeline(device, vertexFunction, fragmentFunction, attachments_.sampleCount(), true,
                                             engine::MetalSupport::Blending::none, label);
  depth_ = device->makeDepthStencilState({gpu::CompareFunction::less, true});
}

gpu::RenderCommandEncoder* SolidPass::begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                            bool resources, const char* label) {
  attachments_.configure(pass, {0, 0, 0, 1});
  if (!ready() || !resources) {
    commandBuffer.encodeClearOnly(pass); // never leave an earlier frame on the target
    return nullptr;
  }
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  if (!encoder) return nullptr;
  encoder->setLabel(label);
  encoder->setRenderPipelineState(*pipeline_);
  encoder->setDepthStencilState(*depth_);
  encoder->setCullMode(gpu::CullMode::none);
  return encoder;
}

} // namespace noctivar::scenes
