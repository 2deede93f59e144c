// The "starfield" scene: a calm flight through stars that come out of a dark backdrop, one
// instanced quad per star (streaked by the warp) over a full-screen background, single-sample.
//
// The model (field, time, uniforms, instance list) works without a device; render is thin.
#pragma once

#include "engine/AttachmentSet.h"
#include "engine/FixedStep.h"
#include "engine/Float4x4.h"
#include "engine/InstanceBufferRing.h"
#include "engine/Scene.h"
#include "engine/SceneRandom.h"
#include "scenes/shared/BackdropTexture.h"

#include <memory>
#include <vector>

namespace noctivar::scenes {

// One star as "stars_vertex" reads it from vertex buffer 0.
struct StarInstance {
  engine::Float4 position; // (x, y, z, brightness)
  engine::Float4 extra;    // (tint, phase, 0, 0)
};
static_assert(sizeof(StarInstance) == 32);

// Vertex bytes 1 of "stars", fragment bytes 0 of "stars-bg".
struct StarUniforms {
  float pixelSize[2];
  float aspect;
  float pointScale;
  float streak;     // warp × speed × 0.9 + 0.02
  float time;       // seconds, reduced modulo StarfieldScene::twinklePeriod
  float twinkle;    // 1 or 0
  float nearPlane;  // 0.05
  engine::Float4 color; // linear base colour, alpha 1
};
static_assert(sizeof(StarUniforms) == 48);

class StarfieldScene final : public engine::Scene {
public:
  struct Star {
    engine::Float3 position; // x, y in −1.6...1.6; z from 12 (far) to 0.05 (near)
    float brightness;
    float tint;  // −1...1
    float phase; // 0...2π
  };

  // Every twinkle repeats within this many seconds (the shader's frequencies are whole multiples of
  // its inverse), so the time a shader sees is reduced modulo it in double and never loses precision.
  static constexpr double twinklePeriod = 16.0;

  static const engine::SceneDescriptor& descriptor();
  // A null device gives a scene without GPU objects: it simulates, and its render only clears.
  StarfieldScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  StarUniforms uniforms() const;
  // The per-star records of the current field, in star order, into instances().
  void buildInstances();

  const std::vector<Star>& stars() const { return stars_; }
  const std::vector<StarInstance>& instances() const { return instances_; }
  double time() const { return time_; }
  float speed() const { return speed_; }
  float warp() const { return warp_; }
  bool twinkle() const { return twinkle_; }
  engine::Float3 baseColor() const { return baseColor_; }
  float aspect() const { return aspect_; }
  int sampleCount() const { return attachments_.sampleCount(); }
  bool canDraw() const { return pipeline_ && bgPipeline_; }

private:
  Star makeStar();
  // The background for a target's size, drawn when the size or aspect changes; null when it cannot be made.
  gpu::Texture* backdrop(gpu::Texture& target, gpu::CommandBuffer& commandBuffer, const StarUniforms& u);

  std::vector<Star> stars_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  float speed_;
  float warp_;
  bool twinkle_;
  engine::Float3 baseColor_;
  float aspect_ = 16.0f / 9.0f;
  float pixelSize_[2] = {1920, 1080};
  float pointScale_ = 2;
  engine::AttachmentSet attachments_;
  std::unique_ptr<gpu::RenderPipelineState> pipeline_;
  std::unique_ptr<gpu::RenderPipelineState> bgPipeline_;
  engine::InstanceBufferRing buffers_;
  // The background of the last target size, for a frame to copy in.
  BackdropTexture backdrop_;
  float backdropAspect_ = 0;
  std::vector<StarInstance> instances_;
};

} // namespace noctivar::scenes
