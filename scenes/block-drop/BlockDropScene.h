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
  BlockDropGame game_;
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> blockTexture_;
  std::unique_ptr<gpu::Texture> glowTexture_;
  engine::TextAtlas text_;
  float viewport_[2] = {1920, 1080};
  BlockDropFrame frame_;
};

} // namespace noctivar::scenes
