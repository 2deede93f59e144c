/*
 * Wires the invaders game to the engine. The descriptor declares the settings that Config::from
 * reads. Each render draws the game into its canvas, then hands that canvas and the style to the
 * pixel presenter, together with the game's simulated time.
 */
#include "scenes/pixel-invaders/PixelInvadersScene.h"

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& PixelInvadersScene::descriptor() {
  // These setting keys must match the names Config::from reads.
  static const engine::SceneDescriptor d{
      "pixel-invaders",
      "Pixel Invaders",
      "NOCTIVAR",
      "1.0",
      "The aliens are marching again. A crisp pixel-art attract mode.",
      {engine::playbackSpeedSpec(),
       {"march", "March speed", SettingSpec::Kind::slider(0.5, 2.5, 0.1), SettingValue::number(1), std::nullopt},
       {"colors", "Colours",
        SettingSpec::Kind::choice({{"overlay", "Arcade overlay"}, {"white", "Monochrome"}, {"rainbow", "Rainbow rows"}}),
        SettingValue::choice("overlay"), std::nullopt},
       {"bunkers", "Bunkers", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"crt", "CRT effect", SettingSpec::Kind::slider(0, 1, 0.05), SettingValue::number(0.6), std::nullopt}},
      6};
  return d;
}

PixelInvadersScene::PixelInvadersScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : game_(PixelInvadersGame::Config::from(settings), seed),
      presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

engine::PixelPresentStyle PixelInvadersScene::style() const {
  const float crt = game_.config().crt;
  // Any CRT strength above 0 selects the CRT mode at that strength; 0 falls back to plain pixel
  // scaling.
  return {engine::PixelPresentStyle::ModeA::fit,
          crt > 0 ? engine::PixelPresentStyle::ModeB::crt : engine::PixelPresentStyle::ModeB::pixelated,
          {0.01f, 0.01f, 0.02f},
          crt};
}

void PixelInvadersScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // Drawing first brings the canvas up to date; draw repaints only when the picture changed.
  game_.draw();
  presenter_.present(game_.canvas(), style(), float(game_.time()), pass, commandBuffer);
}

} // namespace noctivar::scenes
