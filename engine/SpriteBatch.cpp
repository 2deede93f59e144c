/*
 * Builds the two sprite pipelines from the same shader pair, differing only in blending, plus a
 * ring of 8 instance buffers and a 4×4 white texture. draw() uploads one quad list into the ring
 * and encodes a single instanced draw with the pipeline and texture it is given.
 */
#include "engine/SpriteBatch.h"

#include "engine/MetalSupport.h"
#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"

namespace noctivar::engine {

SpriteBatch::SpriteBatch(gpu::Device* device, int sampleCount)
    : device_(device),
      alphaPipeline_(MetalSupport::pipeline(device, "sprite_vertex", "sprite_fragment", sampleCount, false,
                                            MetalSupport::Blending::alpha, "sprite-alpha")),
      additivePipeline_(MetalSupport::pipeline(device, "sprite_vertex", "sprite_fragment", sampleCount, false,
                                               MetalSupport::Blending::additive, "sprite-add")),
      buffers_(device, 8), sampleCount_(sampleCount) {
  gfx2d::Bitmap white(4, 4);
  {
    // Closing this scope destroys the painter before the bitmap is uploaded.
    gfx2d::Painter p(white);
    p.setFillColor({1, 1, 1, 1});
    p.fillRect({0, 0, 4, 4});
  }
  white_ = TextureFactory::texture(device, white);
}

bool SpriteBatch::draw(gpu::RenderCommandEncoder& encoder, std::span<const SpriteQuad> quads, bool additive,
                       const gpu::Texture* texture, float viewportWidth, float viewportHeight) {
  const gpu::RenderPipelineState* pipeline = additive ? additivePipeline_.get() : alphaPipeline_.get();
  if (!texture) texture = white_.get();
  // Checked after the white fallback, because white_ is null when there is no device.
  if (quads.empty() || !pipeline || !texture) return false;
  auto upload = buffers_.upload(quads);
  if (!upload) return false;
  const float viewport[2] = {viewportWidth, viewportHeight};
  encoder.setRenderPipelineState(*pipeline);
  // Quads go to vertex buffer 0 and the viewport size to buffer 1, matching the shader's inputs.
  encoder.setVertexBuffer(upload->buffer, upload->offset, 0);
  encoder.setVertexBytes(viewport, sizeof viewport, 1);
  // The white texture looks the same however it is sampled; nearest is the cheaper way.
  encoder.setFragmentTexture(texture, 0,
                             {.filter = texture == white_.get() ? gpu::SamplerFilter::nearest : gpu::SamplerFilter::linear});
  // Each quad is one instance of a 4-vertex strip. Example: 10 quads draw 10 instances, 40
  // vertices in all.
  encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, int(quads.size()));
  return true;
}

} // namespace noctivar::engine
