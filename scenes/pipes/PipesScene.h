// The default scene "pipes": shaded 3D pipes grow through an invisible grid in front of a gradient.
//
// A pure part (simulation, camera, uniforms, instance lists) that works without a device, and a thin
// render function that draws the lists as instanced cylinders and spheres with 4× multisampling
// (as shape numbers), then lights them onto the backdrop only in the screen tiles they can reach.
#pragma once

#include "engine/AttachmentSet.h"
#include "engine/FixedStep.h"
#include "engine/Float4x4.h"
#include "engine/InstanceBufferRing.h"
#include "engine/Mesh.h"
#include "engine/Scene.h"
#include "engine/gpu/TileResolve.h"
#include "scenes/pipes/PipesSimulation.h"
#include "scenes/shared/BackdropTexture.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::scenes {

// One cylinder or sphere as the vertex shader reads it from vertex buffer 1.
struct PipeInstance {
  engine::Float4x4 model;  // column-major
  engine::Float4 normal0;  // columns of the matrix that transforms normals
  engine::Float4 normal1;
  engine::Float4 normal2;
  engine::Float4 color;    // linear RGB, alpha 1

  // A unit cylinder (y −0.5...0.5) stretched from `from` to `to`; +Y when the two points coincide.
  static PipeInstance segment(engine::Float3 from, engine::Float3 to, float radius, engine::Float4 color);
  static PipeInstance ball(engine::Float3 at, float radius, engine::Float4 color);
};
static_assert(sizeof(PipeInstance) == 128);

// One shape of the frame as the per-pixel shading reads it (a block of PipesScene::shadedShapes
// at fragment bytes 1), in draw order.
struct PipeShape {
  engine::Float4 centre; // (x, y, z, radius)
  engine::Float3 axis;   // the unit axis of a cylinder, zero for a sphere
  uint32_t color;        // linear RGB, 10 bits each from the lowest

  static PipeShape of(const PipeInstance& instance, bool sphere);
};
static_assert(sizeof(PipeShape) == 32);

// Linear colours of one palette.
struct PipesPalette {
  std::array<engine::Float3, 4> bases;
  engine::Float3 accent;
  engine::Float3 backgroundTop;
  engine::Float3 backgroundBottom;

  // "graphite", "slate", "sage", "porcelain" or "signal"; any other name gives "graphite".
  static PipesPalette named(std::string_view name);
  friend bool operator==(const PipesPalette&, const PipesPalette&) = default;
};

// Vertex bytes 2 and fragment bytes 0 of the pipes pipeline, fragment bytes 0 of the background.
struct PipeUniforms {
  engine::Float4x4 viewProjection;
  engine::Float4 eye;              // (x, y, z, 1)
  engine::Float4 light;            // normalised direction towards the light, w 1
  engine::Float4 material;         // (metalness, roughness, fade, 0)
  engine::Float4 backgroundTop;    // (r, g, b, 1)
  engine::Float4 backgroundBottom; // (r, g, b, 1)
};
static_assert(sizeof(PipeUniforms) == 144);

class PipesScene final : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();

  // A null device gives a scene without GPU objects: it simulates and builds its lists, and its
  // render only clears.
  PipesScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The pure frame: the camera and light of the current time, and the instance lists of the
  // current simulation state.
  PipeUniforms makeUniforms() const;
  void buildInstances();

  // The simulation config that the settings give.
  static PipesSimulation::Config config(const engine::SceneSettings& settings);
  // Where the camera stands at `time` seconds: "orbit" circles, "drift" circles and bobs, anything
  // else stands still at `phase`. Exact for any time: the angles are wrapped in double precision.
  static engine::Float3 cameraEye(std::string_view mode, float phase, double time, int gridSize);
  // The meshes drawn: the half of a unit cylinder (y -0.5...0.5) around +Z, and the hemisphere of a
  // unit sphere around +Z; the vertex stage turns +Z towards the eye. Empty for counts out of range.
  static engine::MeshData halfCylinderData(int facets);
  static engine::MeshData hemisphereData(int rings, int segments);
  // Facets of the half meshes: enough that the facets stay within 0.7 pixels of the true surface at
  // an instance's projected radius, so pipes meet balls along smooth curves at every size.
  struct MeshDetail {
    int cylinderFacets = 4;
    int sphereRings = 2;
    int sphereSegments = 20;
    friend bool operator==(const MeshDetail&, const MeshDetail&) = default;
  };
  // The detail for projected radii (pixels) of a cylinder and a sphere, rounded up to a few steps so
  // that the meshes are made once each.
  static MeshDetail meshDetail(float cylinderRadius, float sphereRadius);
  // The projected radius (pixels) of an instance on a target `height` pixels high, from its
  // distance in front of the eye.
  static float projectedRadius(const engine::Float4x4& viewProjection, const PipeInstance& instance, int height);
  // Draws every frame with `detail` (for comparisons with a reference); none chooses it per frame.
  void setFixedDetail(std::optional<MeshDetail> detail) { fixedDetail_ = detail; }
  // Multisampled frames of at most this many instances draw shape numbers and light each pixel once
  // per shape among its samples (larger ones light every fragment as it is drawn).
  static constexpr size_t shadedShapes = 2048;
  // False lights every fragment as it is drawn (for comparisons).
  void setPerPixelShading(bool on) { perPixelShading_ = on; }
  // The largest detail of the last frame drawn.
  MeshDetail lastDetail() const { return lastDetail_; }
  // Marks the tiles (begun for the target's size) that hold every pixel the instances can cover.
  static void markInstances(const engine::Float4x4& viewProjection, const std::vector<PipeInstance>& cylinders,
                            const std::vector<PipeInstance>& spheres, gpu::TileResolve& tiles);
  // Colour index 7 (mod 8) is the accent; the others cycle through the four bases.
  static engine::Float4 pipeColor(int colorIndex, const PipesPalette& palette);

  const PipesSimulation& simulation() const { return simulation_; }
  double time() const { return time_; }
  float radius() const { return radius_; }
  const PipesPalette& palette() const { return palette_; }
  std::array<float, 2> material() const { return material_; }
  const std::string& cameraMode() const { return cameraMode_; }
  float cameraPhase() const { return cameraPhase_; }
  float aspect() const { return aspect_; }
  const std::vector<PipeInstance>& cylinderInstances() const { return cylinderInstances_; }
  const std::vector<PipeInstance>& sphereInstances() const { return sphereInstances_; }
  bool canDraw() const;

private:
  // False when nothing was drawn (no instances, or the upload failed).
  bool drawInstances(gpu::RenderCommandEncoder& encoder, engine::InstanceBufferRing& ring,
                     const std::vector<PipeInstance>& instances, const engine::Mesh& mesh);
  // Draws the instances, shaded or (`numbers`) as shape numbers; fills shapes_ in draw order.
  void drawPipes(gpu::RenderCommandEncoder& encoder, const PipeUniforms& uniforms, int height, bool numbers);
  // The pipelines for targets of `samples` samples.
  void makePipelines(int samples);
  // The backdrop texture for a target size, drawn when the size changes; null when it cannot be made.
  gpu::Texture* backdrop(int width, int height, gpu::CommandBuffer& commandBuffer, const PipeUniforms& uniforms);

  gpu::Device* device_;
  PipesSimulation simulation_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  float radius_;
  PipesPalette palette_;
  std::array<float, 2> material_;
  std::string cameraMode_;
  float cameraPhase_;
  float aspect_ = 16.0f / 9.0f;
  engine::AttachmentSet attachments_;
  int pipelineSamples_ = 0; // the sample count the pipelines below were made for
  // The pipes lit as drawn: single-sample targets, frames past shadedShapes, and comparisons.
  std::unique_ptr<gpu::RenderPipelineState> pipeline_;
  std::unique_ptr<gpu::RenderPipelineState> opaquePipeline_; // the pipes without blending, for fade 1
  std::unique_ptr<gpu::RenderPipelineState> backgroundPipeline_;
  // Per-pixel shading: the shape numbers into the samples, then the lit pixels of the marked tiles.
  std::unique_ptr<gpu::RenderPipelineState> numberPipeline_;
  std::unique_ptr<gpu::RenderPipelineState> shadePipeline_;
  bool perPixelShading_ = true;
  std::vector<PipeShape> shapes_;
  engine::InstanceBufferRing shapeRing_;
  // With multisampling the pipes are drawn over transparent black in the tiles they can reach and
  // laid over the backdrop, which is static per size and so drawn once into backdrop_.
  BackdropTexture backdrop_;
  gpu::TileResolve tiles_;
  std::unique_ptr<gpu::DepthStencilState> depthOn_;
  std::unique_ptr<gpu::DepthStencilState> depthOff_;
  // Meshes by facet count (cylinders) and by rings and segments (spheres), made when first needed.
  const engine::Mesh* cylinderMesh(int facets);
  const engine::Mesh* sphereMesh(int rings, int segments);
  std::map<int, engine::Mesh> cylinderMeshes_;
  std::map<std::pair<int, int>, engine::Mesh> sphereMeshes_;
  std::optional<MeshDetail> fixedDetail_;
  // The frame's instances by the detail they are drawn with (the other shape's counts 0), each
  // with a ring of its own: one upload per ring and frame.
  struct DetailGroup {
    MeshDetail detail;
    std::vector<PipeInstance> instances;
    std::unique_ptr<engine::InstanceBufferRing> ring;
  };
  std::vector<DetailGroup> cylinderGroups_;
  std::vector<DetailGroup> sphereGroups_;
  MeshDetail lastDetail_;
  std::vector<PipeInstance> cylinderInstances_;
  std::vector<PipeInstance> sphereInstances_;
};

} // namespace noctivar::scenes
