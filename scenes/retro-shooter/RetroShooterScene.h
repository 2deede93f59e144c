// The "retro-shooter" scene: the self-playing corridor shooter's canvas, presented with a CRT look.
#pragma once

#include "engine/PixelPresenter.h"
#include "engine/Scene.h"
#include "scenes/retro-shooter/RetroShooterGame.h"

namespace noctivar::scenes {

// A scene that forwards resize and update straight to its game and presents the game's canvas.
class RetroShooterScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  RetroShooterScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  // The second argument is ignored, and only the drawable's size reaches the game.
  void resize(platform::Size size, double) override { game_.resize(size.width, size.height); }
  void update(double dt) override { game_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const RetroShooterGame& game() const { return game_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  engine::PixelPresentStyle style() const;

private:
  // Declared before presenter_, so the game is built first.
  RetroShooterGame game_;
  engine::PixelPresenter presenter_;
};

} // namespace noctivar::scenes
