// The "orbs" scene: the orb field drawn as additive glow sprites in one draw.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "engine/gfx2d/Bitmap.h"
#include "scenes/orbs/OrbField.h"

#include <memory>
#include <vector>

namespace noctivar::scenes {

class OrbsScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  OrbsScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { field_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The 128 × 128 glow sprite: white, alpha 1, 0.85, 0.25 and 0 at 0, 0.35, 0.6 and 1 of the radius.
  static gfx2d::Bitmap glowBitmap();

  const OrbField& field() const { return field_; }
  OrbField& field() { return field_; }
  const std::vector<engine::SpriteQuad>& quads() const { return quads_; }
  float viewportWidth() const { return viewport_[0]; }
  float viewportHeight() const { return viewport_[1]; }

private:
  OrbField field_;
  float viewport_[2] = {1920, 1080};
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> orbTexture_;
  std::vector<engine::SpriteQuad> quads_;
};

} // namespace noctivar::scenes
