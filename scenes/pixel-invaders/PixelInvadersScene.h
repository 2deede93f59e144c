// The "pixel-invaders" scene: the invaders attract mode on a 320 × 200 canvas behind an optional CRT look.
#pragma once

#include "engine/PixelPresenter.h"
#include "engine/Scene.h"
#include "scenes/pixel-invaders/PixelInvadersGame.h"

namespace noctivar::scenes {

class PixelInvadersScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  PixelInvadersScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size, double) override {} // the canvas keeps its size; the presenter scales it
  void update(double dt) override { game_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const PixelInvadersGame& game() const { return game_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  engine::PixelPresentStyle style() const;

private:
  PixelInvadersGame game_;
  engine::PixelPresenter presenter_;
};

} // namespace noctivar::scenes
