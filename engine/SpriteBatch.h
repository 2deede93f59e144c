// What the 2D scenes draw with: the two sprite pipelines (alpha and additive blending), a ring of
// eight instance buffers and a small white texture for flat-coloured quads.
#pragma once

#include "engine/InstanceBufferRing.h"
#include "engine/SpriteQuad.h"
#include "engine/gpu/Gpu.h"

#include <memory>
#include <span>

namespace noctivar::engine {

class SpriteBatch {
public:
  SpriteBatch(gpu::Device* device, int sampleCount);

  const gpu::RenderPipelineState* alphaPipeline() const { return alphaPipeline_.get(); }
  const gpu::RenderPipelineState* additivePipeline() const { return additivePipeline_.get(); }
  InstanceBufferRing& buffers() { return buffers_; }
  int sampleCount() const { return sampleCount_; }
  // 4 × 4 opaque white; null without a device.
  const gpu::Texture* white() const { return white_.get(); }

  // One instanced draw of `quads` (a strip of 4 vertices per quad) with the chosen pipeline and
  // texture (the white one when `texture` is null), for a drawable of viewportWidth × viewportHeight
  // pixels. Skipped, returning false, when the list is empty or the pipeline, texture or upload is
  // missing.
  bool draw(gpu::RenderCommandEncoder& encoder, std::span<const SpriteQuad> quads, bool additive,
            const gpu::Texture* texture, float viewportWidth, float viewportHeight);

private:
  gpu::Device* device_;
  std::unique_ptr<gpu::RenderPipelineState> alphaPipeline_;
  std::unique_ptr<gpu::RenderPipelineState> additivePipeline_;
  InstanceBufferRing buffers_;
  int sampleCount_;
  std::unique_ptr<gpu::Texture> white_;
};

} // namespace noctivar::engine
