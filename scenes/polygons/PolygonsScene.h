// The "polygons" scene: closed outlines whose corners bounce independently inside the screen, each
// leaving a trail of earlier outlines that fade out, in a cycling rainbow or a fixed palette.
//
// The model (shapes, trails, segment list) works without a device; render is one instanced draw.
#pragma once

#include "engine/FixedStep.h"
#include "engine/Scene.h"
#include "engine/SceneRandom.h"
#include "scenes/shared/LineDrawing.h"

#include <array>
#include <string_view>
#include <vector>

namespace noctivar::scenes {

class PolygonsScene final : public engine::Scene {
public:
  struct Shape {
    std::vector<Vec2> points;     // one per corner
    std::vector<Vec2> velocities; // one per corner
    engine::Float3 color;         // the palette colour
    std::vector<std::vector<Vec2>> history; // earlier outlines, oldest first
  };

  static const engine::SceneDescriptor& descriptor();
  // "ice", "ember", "mono"; any other name ("dusk", "classic", "") the dusk colours.
  static std::array<engine::Float3, 4> palette(std::string_view name);

  // A null device gives a scene without GPU objects: it simulates, and its render only clears.
  PolygonsScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The frame's lines into segments(): every shape's trail, oldest first, then its outline.
  void buildSegments();
  LineUniforms uniforms() const;

  const std::vector<Shape>& shapes() const { return shapes_; }
  std::vector<Shape>& shapes() { return shapes_; }
  const std::vector<LineSegment>& segments() const { return segments_; }
  float hueTime() const { return hueTime_; }
  void setHueTime(float t) { hueTime_ = t; }
  bool cycling() const { return cycling_; }
  int trailLength() const { return trailLength_; }
  Vec2 bounds() const { return lines_.bounds(); }
  bool canDraw() const { return lines_.canDraw(); }

private:
  void tick(double h);

  std::vector<Shape> shapes_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double sampleTimer_ = 0;
  static constexpr double sampleInterval = 1.0 / 30;
  float hueTime_ = 0; // kept in [0, 1): the colour cycle repeats every 1
  bool cycling_;
  int trailLength_;
  float speed_;
  float lineWidth_;
  LineDrawing lines_;
  std::vector<LineSegment> segments_;
};

} // namespace noctivar::scenes
