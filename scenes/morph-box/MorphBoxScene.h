// The "morph-box" scene: a tumbling, finely tessellated cube that rounds itself into a sphere,
// sprouts petals, folds back and returns to a cube, over and over, optionally drifting and bouncing
// off the screen's edges. The mesh's topology and colours are built once; its positions and normals
// are recomputed on the CPU every frame into a ring of vertex buffers.
//
// A frame draws the mesh single-sampled, then gives the pixels along the edges where that picture
// steps (silhouettes and colour seams) what four samples would: only there do a pixel's samples see
// different surfaces, and a software rasteriser pays for every sample everywhere.
#pragma once

#include "engine/FixedStep.h"
#include "engine/Float4x4.h"
#include "engine/InstanceBufferRing.h"
#include "engine/Scene.h"
#include "scenes/shared/SolidPass.h"

#include <memory>
#include <optional>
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
  // The edges of vertices() under `u` where the picture steps, at the front of steps(), eight indices
  // each (a, b, leftApex, 0, rightA, rightB, rightApex, 0; bit 31 of an apex set when its triangle
  // faces the eye): between a triangle that faces the eye and one that faces away (silhouettes), and
  // seams with a side that faces the eye. Returns the number of edges; none when a point lies at or
  // behind the eye.
  size_t selectSteps(const Uniforms& u);
  // On: every frame draws the whole mesh 4x multisampled instead (for comparisons).
  void setPlainMultisampling(bool on) { plainMultisampling_ = on; }

  const std::vector<engine::Float3>& base() const { return base_; }
  const std::vector<engine::Float4>& colors() const { return colors_; }
  const std::vector<uint32_t>& indices() const { return indices_; }
  const std::vector<Vertex>& vertices() const { return vertices_; }
  double time() const { return time_; }
  void setTime(double t) { time_ = t; }
  engine::Float3 position() const { return {position_.x, position_.y, 0}; }
  engine::Float3 velocity() const { return {velocity_.x, velocity_.y, 0}; }
  float aspect() const { return aspect_; }
  // The box's size against the model's: 1 on views at least as wide as high; on upright ones their
  // aspect, so that the box keeps to the width the share it has of the height on a landscape view.
  // The view itself is the same on every screen: a narrow one sees the box smaller, not wider.
  float boxScale() const;
  // How far the drift takes the box's centre from the middle, in x and y (a quarter of the scene's
  // units). At 16:9 and wider 0.55 × aspect and 0.45. Narrower, the sides limit x so that the box
  // never crosses them; upright views limit y the same way (landscape ones keep 0.45).
  struct DriftBounds {
    float x, y;
  };
  DriftBounds driftBounds() const;
  bool canDraw() const { return pass_.ready() && indexBuffer_; }
  // Each mesh edge once: the two triangles (index / 3) that share it, across the cube's faces too,
  // each with its own two points on the edge (in the same order) and its third point. A seam joins
  // two faces whose colours differ along it: the colour steps there.
  struct Edge {
    uint32_t left, right;
    uint32_t a, b, leftApex;
    uint32_t rightA, rightB, rightApex;
    bool seam;
  };
  const std::vector<Edge>& edges() const { return edges_; }
  const std::vector<uint32_t>& steps() const { return steps_; }

private:
  struct Vec2 {
    float x = 0, y = 0;
  };
  // A point ready to morph: itself, its direction from the centre and its petal height × 0.9.
  struct Morphable {
    engine::Float3 point, direction;
    float petal;
  };
  Morphable morphable(engine::Float3 p) const;
  static engine::Float3 morphed(const Morphable& m, float sphere, float flower);
  void buildMorphables();
  void buildEdges();
  // Uploads the frame's vertices and draws the mesh; none when the upload failed (nothing drawn).
  std::optional<engine::InstanceBufferRing::Upload> drawMesh(gpu::RenderCommandEncoder& encoder, const Uniforms& u);
  void drawPlain(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, const Uniforms& u);
  void drawSteps(gpu::Texture& drawable, gpu::CommandBuffer& commandBuffer, const Uniforms& u,
                 const engine::InstanceBufferRing::Upload& vertices);

  std::vector<engine::Float3> base_;
  std::vector<engine::Float4> colors_;
  std::vector<uint32_t> indices_;
  std::vector<Vertex> vertices_;
  std::vector<Morphable> morphables_; // three per base point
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
  SolidPass pass_;                         // single-sample, the whole mesh
  std::unique_ptr<SolidPass> plainPass_;   // 4x, made for comparisons
  std::unique_ptr<gpu::RenderPipelineState> stepPipeline_;
  std::unique_ptr<gpu::DepthStencilState> stepDepth_;
  std::unique_ptr<gpu::Texture> picture_;  // the single-sample picture, read by the step pass
  engine::InstanceBufferRing vertexRing_;
  engine::InstanceBufferRing stepRing_;
  std::unique_ptr<gpu::Buffer> indexBuffer_;
  std::vector<Edge> edges_;
  std::vector<Vec2> screen_;        // per point, normalised device coordinates
  std::vector<uint8_t> facesEye_;   // per triangle
  std::vector<uint32_t> steps_;     // eight per edge; the selected edges first
  bool plainMultisampling_ = false;
};

} // namespace noctivar::scenes
