// The "snake" scene: the snake game on an LCD, presented with the pixel presenter's LCD look.
#pragma once

#include "engine/PixelPresenter.h"
#include "engine/Scene.h"
#include "scenes/snake/SnakeGame.h"

namespace noctivar::scenes {

class SnakeScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  SnakeScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size, double) override {} // the canvas keeps its size; the presenter scales it
  void update(double dt) override { game_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const SnakeGame& game() const { return game_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  engine::PixelPresentStyle style() const;

private:
  SnakeGame game_;
  engine::PixelPresenter presenter_;
};

} // namespace noctivar::scenes
