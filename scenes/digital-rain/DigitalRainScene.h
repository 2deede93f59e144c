// The "digital-rain" scene: the rain drawn from a glyph atlas in one draw, the head glows in another.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "engine/gfx2d/Bitmap.h"
#include "scenes/digital-rain/DigitalRain.h"

#include <memory>
#include <string>
#include <vector>

namespace noctivar::scenes {

class DigitalRainScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  DigitalRainScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { rain_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The font of glyph i: "HiraginoSans-W5", or the first registered face that has the character
  // when that one lacks it.
  static std::string atlasFont(int i);
  // The 768 × 448 atlas: glyph i centred by its ink in cell (i mod 12, i div 12), white.
  static gfx2d::Bitmap atlasBitmap();
  // The texels of each glyph's cell that hold ink, one texel of margin added, within the cell's
  // one-texel inset.
  static std::vector<DigitalRain::Ink> inkOf(const gfx2d::Bitmap& atlas);

  const DigitalRain& rain() const { return rain_; }
  DigitalRain& rain() { return rain_; }
  const std::vector<engine::SpriteQuad>& quads() const { return quads_; }
  const std::vector<engine::SpriteQuad>& glowQuads() const { return glowQuads_; }

private:
  DigitalRain rain_;
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> atlas_;
  std::unique_ptr<gpu::Texture> glowTexture_;
  std::vector<engine::SpriteQuad> quads_;
  std::vector<engine::SpriteQuad> glowQuads_;
};

} // namespace noctivar::scenes
