// The "corner-bounce" scene: the badge, its confetti and the corner counter, three sprite draws.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "engine/TextAtlas.h"
#include "engine/gfx2d/Bitmap.h"
#include "scenes/corner-bounce/CornerBounce.h"

#include <memory>
#include <string_view>
#include <vector>

namespace noctivar::scenes {

class CornerBounceScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  CornerBounceScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { model_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The badge picture: a white rounded outline max(text width, 240) + 140 wide and 230 high around
  // the text, set in white at 120 pixels and centred by its line bounds.
  static gfx2d::Bitmap badgeBitmap(std::string_view text);

  // The three quad lists for a W × H drawable.
  void buildQuads(float W, float H);

  const CornerBounce& model() const { return model_; }
  CornerBounce& model() { return model_; }
  const std::vector<engine::SpriteQuad>& badgeQuads() const { return badgeQuads_; }
  const std::vector<engine::SpriteQuad>& confettiQuads() const { return confettiQuads_; }
  const std::vector<engine::SpriteQuad>& counterQuads() const { return counterQuads_; }
  const engine::TextAtlas& text() const { return text_; }

private:
  gfx2d::Bitmap badgePicture_;
  CornerBounce model_;
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> badge_;
  engine::TextAtlas text_;
  std::vector<engine::SpriteQuad> badgeQuads_;
  std::vector<engine::SpriteQuad> confettiQuads_;
  std::vector<engine::SpriteQuad> counterQuads_;
};

} // namespace noctivar::scenes
