// The "paddle-ball" scene: the two-paddle game in one phosphor colour with a glow; in clock mode the
// scores show the local time, read once when the scene is made.
#pragma once

#include "engine/PixelPresenter.h"
#include "engine/Scene.h"
#include "platform/clock/Clock.h"
#include "scenes/paddle-ball/PaddleBallGame.h"

namespace noctivar::scenes {

class PaddleBallScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  // Reads the time of day from the process's real clock.
  PaddleBallScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);
  PaddleBallScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed,
                  const platform::Clock& clock);

  void resize(platform::Size, double) override {} // the canvas keeps its size; the presenter scales it
  void update(double dt) override { game_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const PaddleBallGame& game() const { return game_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  engine::PixelPresentStyle style() const;

private:
  PaddleBallGame game_;
  engine::PixelPresenter presenter_;
};

} // namespace noctivar::scenes
