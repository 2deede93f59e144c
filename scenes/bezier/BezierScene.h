// The "bezier" scene: one to four closed loops of cubic Bezier spans whose control points drift and
// bounce inside the screen, each leaving a trail of earlier shapes in shifted, fading colours.
//
// The model (curves, trails, segment list) works without a device; render is one instanced draw of
// LineSegments with the Polygons scene's shader pair.
#pragma once

#include "engine/FixedStep.h"
#include "engine/Scene.h"
#include "engine/SceneRandom.h"
#include "scenes/shared/LineDrawing.h"

#include <vector>

namespace noctivar::scenes {

class BezierScene final : public engine::Scene {
public:
  struct Curve {
    std::vector<Vec2> points;     // control points, 3 per span
    std::vector<Vec2> velocities; // one per control point
    float hue = 0;                // colour phase
    std::vector<std::vector<Vec2>> history; // earlier control points, oldest first
  };

  // Line segments per cubic span.
  static constexpr int stepsPerSpan = 28;

  static const engine::SceneDescriptor& descriptor();
  // A null device gives a scene without GPU objects: it simulates, and its render only clears.
  BezierScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The frame's lines into segments(): every curve's trail, oldest first, then the curve itself.
  void buildSegments();
  // Appends one closed control polygon as stepsPerSpan segments per span (nothing below 3 points).
  static void appendCurve(std::vector<LineSegment>& out, const std::vector<Vec2>& points, engine::Float4 color);
  LineUniforms uniforms() const;

  const std::vector<Curve>& curves() const { return curves_; }
  std::vector<Curve>& curves() { return curves_; }
  const std::vector<LineSegment>& segments() const { return segments_; }
  // The most segments a frame can hold with these settings (all trails full); reserved up front.
  size_t segmentCapacity() const { return capacity_; }
  bool cycle() const { return cycle_; }
  Vec2 bounds() const { return lines_.bounds(); }
  bool canDraw() const { return lines_.canDraw(); }

private:
  void tick(double h);

  std::vector<Curve> curves_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double sampleTimer_ = 0;
  int trail_;
  float speed_;
  float lineWidth_;
  bool cycle_;
  LineDrawing lines_;
  std::vector<LineSegment> segments_;
  size_t capacity_ = 0;
};

} // namespace noctivar::scenes
