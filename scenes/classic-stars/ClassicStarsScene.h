// The "classic-stars" scene: the office-PC starfield drawn as one sprite per star.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "scenes/classic-stars/ClassicStarfield.h"

#include <memory>
#include <vector>

namespace noctivar::scenes {

class ClassicStarsScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  ClassicStarsScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { field_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const ClassicStarfield& field() const { return field_; }
  ClassicStarfield& field() { return field_; }
  // The quads of the last frame.
  const std::vector<engine::SpriteQuad>& quads() const { return quads_; }
  // The quads for a drawable of the given size, into quads().
  void buildQuads(float width, float height);

private:
  ClassicStarfield field_;
  float viewport_[2] = {1920, 1080};
  float pointScale_ = 2;
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> dot_;
  std::vector<ClassicStarfield::Sprite> sprites_;
  std::vector<engine::SpriteQuad> quads_;
};

} // namespace noctivar::scenes
