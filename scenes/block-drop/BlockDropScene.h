// The "block-drop" scene: the self-playing falling-block puzzle in neon, drawn with sprites.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "engine/TextAtlas.h"
#include "scenes/block-drop/BlockDropFrame.h"
#include "scenes/block-drop/BlockDropGame.h"

#include <memory>

namespace noctivar::scenes {

class BlockDropScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  BlockDropScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { game_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const BlockDropGame& game() const { return game_; }
  const BlockDropFrame& frame() const { return frame_; }
  // The 64 × 64 block face.
  static gfx2d::Bitmap blockBitmap();

private:
  gpu::Device* device_;
  BlockDropGame game_;
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> blockTexture_;
  std::unique_ptr<gpu::Texture> glowTexture_;
  engine::TextAtlas text_;
  float viewport_[2] = {1920, 1080};
  BlockDropFrame frame_;
  // The cleared target with the frame list and the board's glows, which change only when a piece
  // locks: kept, then copied under each frame (on a software rasteriser the well and the overlapping
  // glows cost several copies of the target). `layerQuads_` is what it was drawn from.
  std::unique_ptr<gpu::Texture> layer_;
  std::vector<engine::SpriteQuad> layerQuads_;
  std::vector<engine::SpriteQuad> quads_;
  float layerViewport_[2] = {0, 0};
  bool drawLayer(gpu::CommandBuffer& commandBuffer, const gpu::ClearColor& clear);
};

} // namespace noctivar::scenes
