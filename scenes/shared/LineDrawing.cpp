/*
 * Turns a frame's segments into one instanced draw with the geometry kept from the last resize.
 * resize stores the bounds, the pixel size and the point scale, and uniforms packs them for the
 * shaders. begin opens the pass, or encodes only a clear, and draw uses the encoder begin
 * returned, then ends it.
 */
#include "scenes/shared/LineDrawing.h"

#include "engine/MetalSupport.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

LineDrawing::LineDrawing(gpu::Device* device, const char* label)
    : attachments_(device, 1, false), buffers_(device, 4) {
  // Single-sample: poly_fragment gives each pixel the coverage of four sample points itself, which
  // on a software rasteriser costs a quarter of drawing into four samples.
  if (device)
    pipeline_ = engine::MetalSupport::pipeline(device, "poly_vertex", "poly_fragment", 1, false,
                                               engine::MetalSupport::Blending::additive, label);
}

void LineDrawing::resize(platform::Size size, double scale) {
  // A 1920 × 1080 drawable gives bounds (1.78, 1). The max with 1 keeps a zero-sized drawable from
  // dividing by zero.
  bounds_ = {static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0)), 1};
  // Device pixels: at scale 2, a 1920 × 1080 drawable is 3840 × 2160.
  pixelSize_ = {static_cast<float>(size.width * scale), static_cast<float>(size.height * scale)};
  pointScale_ = static_cast<float>(scale);
}

void LineDrawing::clampIntoBounds(std::vector<Vec2>& points) const {
  for (Vec2& p : points) {
    // x is held to ± the current aspect, so points placed under a wider earlier aspect land on the
    // edge.
    p.x = std::clamp(p.x, -bounds_.x, bounds_.x);
    p.y = std::clamp(p.y, -1.0f, 1.0f);
  }
}

gpu::RenderCommandEncoder* LineDrawing::begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                              gpu::ClearColor clear) {
  // Runs before the pipeline check, so the clear colour applies on both paths.
  attachments_.configure(pass, clear);
  if (!pipeline_) {
    commandBuffer.encodeClearOnly(pass); // never leave an earlier frame on the target
    return nullptr;
  }
  return commandBuffer.renderCommandEncoder(pass);
}

void LineDrawing::draw(gpu::RenderCommandEncoder& encoder, const std::vector<LineSegment>& segments,
                       float lineWidth) {
  // When the upload yields nothing, no draw is encoded, but the encoder is still ended so the pass
  // closes.
  if (auto upload = buffers_.upload(segments)) {
    const LineUniforms u = uniforms(lineWidth);
    encoder.setRenderPipelineState(*pipeline_);
    encoder.setVertexBuffer(upload->buffer, upload->offset, 0);
    encoder.setVertexBytes(&u, sizeof u, 1);
    // Four strip vertices make each instance's quad; there is one instance per segment.
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, static_cast<int>(segments.size()));
  }
  encoder.endEncoding();
}

LineUniforms LineDrawing::uniforms(float lineWidth) const {
  // The width becomes pixels through the point scale: width 1.5 at scale 2 is 3 pixels.
  return {{pixelSize_.x, pixelSize_.y}, {bounds_.x, bounds_.y}, lineWidth * pointScale_, 0};
}

// Draws four unit values in the order x, y, angle, speed. Changing that order changes every start
// made from a seed.
Corner randomCorner(engine::SceneRandom& random, float aspect, float speedRange, float minSpeed) {
  auto u = [&random] { return static_cast<float>(random.unit()); };
  // For example, u() = 0.25 gives −0.45 × aspect.
  const float x = (u() * 1.8f - 0.9f) * aspect;
  const float y = u() * 1.8f - 0.9f;
  // 6.2831855 is 2π as a float, so the direction covers a full turn.
  const float a = u() * 6.2831855f;
  const float s = u() * speedRange + minSpeed;
  return {{x, y}, {std::cos(a) * s, std::sin(a) * s}};
}

} // namespace noctivar::scenes
