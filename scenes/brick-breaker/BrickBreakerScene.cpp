/*
 * Wraps the brick game as an engine scene. The descriptor's setting keys are the ones Config::from
 * reads. The constructor builds the game from the settings and the seed, along with a pixel
 * presenter. render first brings the game's canvas up to date and then presents it with a style
 * taken from the "crt" setting.
 */
#include "scenes/brick-breaker/BrickBreakerScene.h"

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& BrickBreakerScene::descriptor() {
  static const engine::SceneDescriptor d{
      "brick-breaker",
      "Brick Breaker",
      "NOCTIVAR",
      "1.0",
      "A rainbow wall, one ball and a paddle that never misses.",
      {engine::playbackSpeedSpec(),
       {"ballSpeed", "Ball speed", SettingSpec::Kind::slider(0.5, 2.5, 0.05), SettingValue::number(1), std::nullopt},
       {"palette", "Bricks",
        SettingSpec::Kind::choice({{"rainbow", "Rainbow"}, {"neon", "Neon"}, {"classic", "Classic"}}),
        SettingValue::choice("rainbow"), std::nullopt},
       {"particles", "Brick particles", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"crt", "CRT effect", SettingSpec::Kind::slider(0, 1, 0.05), SettingValue::number(0.5), std::nullopt}},
      8};
  return d;
}

BrickBreakerScene::BrickBreakerScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : game_(BrickBreakerGame::Config::from(settings), seed),
      presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

engine::PixelPresentStyle BrickBreakerScene::style() const {
  const float crt = game_.config().crt;
  // A crt strength of 0 switches to the pixelated mode; any positive strength is passed as the
  // last field.
  return {engine::PixelPresentStyle::ModeA::fit,
          crt > 0 ? engine::PixelPresentStyle::ModeB::crt : engine::PixelPresentStyle::ModeB::pixelated,
          {0.01f, 0.01f, 0.02f},
          crt};
}

void BrickBreakerScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  game_.draw();
  // The game's simulated time goes to the presenter along with the canvas.
  presenter_.present(game_.canvas(), style(), float(game_.time()), pass, commandBuffer);
}

} // namespace noctivar::scenes
