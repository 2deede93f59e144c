#include "scenes/shared/LineDrawing.h"

#include "engine/MetalSupport.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

LineDrawing::LineDrawing(gpu::Device* device, const char* label)
    : attachments_(device, engine::AttachmentSet::supportedSampleCount(device, 4), false),
      buffers_(device, 4),
      tiles_(device) {
  if (device)
    pipeline_ = engine::MetalSupport::pipeline(device, "poly_vertex", "poly_fragment", attachments_.sampleCount(),
                                               false, engine::MetalSupport::Blending::additive, label);
}

void LineDrawing::resize(platform::Size size, double scale) {
  bounds_ = {static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0)), 1};
  pixelSize_ = {static_cast<float>(size.width * scale), static_cast<float>(size.height * scale)};
  pointScale_ = static_cast<float>(scale);
}

void LineDrawing::clampIntoBounds(std::vector<Vec2>& points) const {
  for (Vec2& p : points) {
    p.x = std::clamp(p.x, -bounds_.x, bounds_.x);
    p.y = std::clamp(p.y, -1.0f, 1.0f);
  }
}

gpu::RenderCommandEncoder* LineDrawing::begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                              gpu::ClearColor clear) {
  attachments_.configure(pass, clear);
  drawable_ = nullptr;
  if (!pipeline_) {
    commandBuffer.encodeClearOnly(pass); // never leave an earlier frame on the target
    return nullptr;
  }
  auto& color = pass.colorAttachments[0];
  if (color.resolveTexture) {
    // The samples are cleared and resolved by the tiles in draw, where the segments are known.
    drawable_ = color.resolveTexture;
    clear_ = clear;
    color.resolveTexture = nullptr;
    color.loadAction = gpu::LoadAction::dontCare;
    color.storeAction = gpu::StoreAction::store;
  }
  return commandBuffer.renderCommandEncoder(pass);
}

void LineDrawing::markSegments(gpu::TileResolve& tiles, const std::vector<LineSegment>& segments,
                               float lineWidth) const {
  // As the vertex stage places the quads: pixels from the centre (y up), half the width plus half a
  // pixel of soft edge on each side of the segment.
  const float sx = 0.5f * pixelSize_.x / std::max(bounds_.x, 1e-6f), sy = 0.5f * pixelSize_.y / std::max(bounds_.y, 1e-6f);
  const float cx = 0.5f * pixelSize_.x, cy = 0.5f * pixelSize_.y;
  const float reach = 0.5f * std::max(lineWidth * pointScale_, 1.0f) + 0.5f;
  for (const LineSegment& s : segments)
    tiles.markCapsule(cx + s.endpoints.x * sx, cy - s.endpoints.y * sy, cx + s.endpoints.z * sx,
                      cy - s.endpoints.w * sy, reach);
}

void LineDrawing::draw(gpu::RenderCommandEncoder& encoder, gpu::CommandBuffer& commandBuffer,
                       const std::vector<LineSegment>& segments, float lineWidth) {
  gpu::Texture* drawable = drawable_;
  drawable_ = nullptr;
  if (drawable) {
    tiles_.begin(drawable->width(), drawable->height());
    // The quads are placed for the last resize's pixel size: another size maps them elsewhere.
    if (std::lround(pixelSize_.x) == drawable->width() && std::lround(pixelSize_.y) == drawable->height())
      markSegments(tiles_, segments, lineWidth);
    else
      tiles_.markAll();
    tiles_.clear(encoder, clear_);
  }
  if (auto upload = buffers_.upload(segments)) {
    const LineUniforms u = uniforms(lineWidth);
    encoder.setRenderPipelineState(*pipeline_);
    encoder.setVertexBuffer(upload->buffer, upload->offset, 0);
    encoder.setVertexBytes(&u, sizeof u, 1);
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, static_cast<int>(segments.size()));
  }
  encoder.endEncoding();
  if (drawable && attachments_.msaaColor()) tiles_.resolve(commandBuffer, *attachments_.msaaColor(), *drawable, clear_);
}

LineUniforms LineDrawing::uniforms(float lineWidth) const {
  return {{pixelSize_.x, pixelSize_.y}, {bounds_.x, bounds_.y}, lineWidth * pointScale_, 0};
}

Corner randomCorner(engine::SceneRandom& random, float aspect, float speedRange, float minSpeed) {
  auto u = [&random] { return static_cast<float>(random.unit()); };
  const float x = (u() * 1.8f - 0.9f) * aspect;
  const float y = u() * 1.8f - 0.9f;
  const float a = u() * 6.2831855f;
  const float s = u() * speedRange + minSpeed;
  return {{x, y}, {std::cos(a) * s, std::sin(a) * s}};
}

} // namespace noctivar::scenes
