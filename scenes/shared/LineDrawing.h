// The drawing side that the Polygons and Bezier scenes share: the frame geometry of the last
// resize, the "poly_vertex" / "poly_fragment" pipeline (additive, single-sample with the coverage of
// four sample points computed per pixel) and one instanced draw of a frame's segments.
#pragma once

#include "engine/AttachmentSet.h"
#include "engine/InstanceBufferRing.h"
#include "engine/SceneRandom.h"
#include "engine/gpu/Gpu.h"
#include "platform/values/Geometry.h"
#include "scenes/shared/LineSegment.h"

#include <memory>
#include <vector>

namespace noctivar::scenes {

class LineDrawing {
public:
  // A null device gives no pipeline: begin then only clears.
  LineDrawing(gpu::Device* device, const char* label);

  // Bounds from the drawable's aspect (x within ±width/height, y within ±1), its pixel size and the
  // point scale that line widths are multiplied by.
  void resize(platform::Size size, double scale);
  // Moves points that a narrower drawable left outside back onto the bounds.
  void clampIntoBounds(std::vector<Vec2>& points) const;

  // Points the pass at the targets, cleared to `clear`. Without a pipeline the pass is encoded as a
  // bare clear and the result is null, as it is when no encoder can be made.
  gpu::RenderCommandEncoder* begin(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer,
                                   gpu::ClearColor clear);
  // One instanced quad per segment (nothing for none), then ends the encoding.
  void draw(gpu::RenderCommandEncoder& encoder, const std::vector<LineSegment>& segments, float lineWidth);

  LineUniforms uniforms(float lineWidth) const;
  Vec2 bounds() const { return bounds_; }
  bool canDraw() const { return pipeline_ != nullptr; }

private:
  Vec2 bounds_{16.0f / 9.0f, 1};
  Vec2 pixelSize_{1920, 1080};
  float pointScale_ = 2;
  engine::AttachmentSet attachments_;
  std::unique_ptr<gpu::RenderPipelineState> pipeline_;
  engine::InstanceBufferRing buffers_;
};

struct Corner {
  Vec2 position;
  Vec2 velocity;
};
// A corner drawn the way both scenes start theirs: a position within 90 % of the bounds (x scaled by
// `aspect`), then a direction and a speed in [minSpeed, minSpeed + speedRange).
Corner randomCorner(engine::SceneRandom& random, float aspect, float speedRange, float minSpeed);

} // namespace noctivar::scenes
