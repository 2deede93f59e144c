// The "morph-box" scene: a tumbling, finely tessellated cube that rounds itself into a sphere,
// sprouts petals, folds back and returns to a cube, over and over, optionally drifting and bouncing
// off the screen's edges. The mesh's topology and colours are built once; its positions and normals
// are recomputed on the CPU every frame into a ring of vertex buffers.
#pragma once

#include "engine/FixedStep.h"
#include "engine/Float4x4.h"
#include "engine/InstanceBufferRing.h"
#include "engine/Scene.h"
#include "scenes/shared/SolidPass.h"

#include <memory>
#include <vector>

namespace noctivar::scenes {

class MorphBoxScene final : public engine::Scene {
public:
  // The vertex record that "morph_vertex" reads from vertex buffer 0.
  struct Vertex {
    engine::Float4 position; // w = 1
    engine::Float4 normal;   // unit, w = 0
    engine::Float4 color;    // r, g, b, 1
  };
  static_assert(sizeof(Vertex) == 48);

  // Vertex bytes 1.
  struct Uniforms {
    engine::Float4x4 modelViewProjection;
    engine::Float4x4 model;
  };
  static_assert(sizeof(Uniforms) == 128);

  struct Weights {
    float sphere;
    float flower;
  };

  static constexpr int n = 28; // grid steps per face edge (29 points)
  static constexpr int pointsPerFace = (n + 1) * (n + 1);
  static constexpr int pointCount = 6 * pointsPerFace;  // 5046
  static constexpr int indexCount = 6 * n * n * 2 * 3;   // 28224

  static const engine::SceneDescriptor& descriptor();
  // A null device gives a scene without GPU objects: it moves and morphs, and its render only clears.
  MorphBoxScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The (sphere, flower) blend of the current time.
  Weights weights() const;
  // Where the cube point p goes with those weights.
  engine::Float3 morph(engine::Float3 p, float sphere, float flower) const;
  // Rewrites vertices() in place for the current time.
  void buildVertices();
  Uniforms uniforms() const;
  // Marks the tiles the shape of vertices() can cover under `u`.
  void markBounds(gpu::TileResolve& tiles, const Uniforms& u) const;

  const std::vector<engine::Float3>& base() const { return base_; }
  const std::vector<engine::Float4>& colors() const { return colors_; }
  const std::vector<uint32_t>& indices() const { return indices_; }
  const std::vector<Vertex>& vertices() const { return vertices_; }
  double time() const { return time_; }
  void setTime(double t) { time_ = t; }
  engine::Float3 position() const { return {position_.x, position_.y, 0}; }
  engine::Float3 velocity() const { return {velocity_.x, velocity_.y, 0}; }
  float aspect() const { return aspect_; }
  bool canDraw() const { return pass_.ready() && indexBuffer_; }

private:
  struct Vec2 {
    float x = 0, y = 0;
  };

  std::vector<engine::Float3> base_;
  std::vector<engine::Float4> colors_;
  std::vector<uint32_t> indices_;
  std::vector<Vertex> vertices_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  Vec2 position_;
  Vec2 velocity_;
  float spin_;
  float morphSpeed_;
  float petals_;
  bool bounce_;
  float aspect_ = 16.0f / 9.0f;
  gpu::Device* device_;
  SolidPass pass_;
  gpu::TileResolve tiles_;
  engine::InstanceBufferRing vertexRing_;
  std::unique_ptr<gpu::Buffer> indexBuffer_;
};

} // namespace noctivar::scenes
