/*
 * Connects the shooter model to the engine's scene interface. Settings become the game's Config,
 * rendering asks the game to bring its canvas up to date, and the PixelPresenter shows the canvas
 * with a style derived from the game's current state.
 */
#include "scenes/retro-shooter/RetroShooterScene.h"

#include <cmath>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

// The setting keys here must match those read by RetroShooterGame::Config::from, or the game sees
// no value for them.
const engine::SceneDescriptor& RetroShooterScene::descriptor() {
  static const engine::SceneDescriptor d{
      "retro-shooter",
      "Retro Shooter",
      "NOCTIVAR",
      "1.0",
      "Dark tech-base corridors, toxic slime and lurking pixel demons. No WASD required.",
      {engine::playbackSpeedSpec(),
       {"walk", "Patrol speed", SettingSpec::Kind::slider(0.5, 2.5, 0.1), SettingValue::number(1.2), std::nullopt},
       {"demons", "Demons", SettingSpec::Kind::slider(0, 24, 1), SettingValue::number(10), std::nullopt},
       {"statusBar", "Status bar", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"weapon", "Show weapon", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"crt", "CRT effect", SettingSpec::Kind::slider(0, 1, 0.05), SettingValue::number(0.35), std::nullopt}},
      5};
  return d;
}

RetroShooterScene::RetroShooterScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : game_(RetroShooterGame::Config::from(settings), seed),
      presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

engine::PixelPresentStyle RetroShooterScene::style() const {
  using Style = engine::PixelPresentStyle;
  const float crt = game_.config().crt;
  // A letterboxed canvas is fitted whole and any other is filled. A CRT strength of 0 switches to
  // the plain pixelated mode, and the strength is passed along too.
  return {game_.letterboxed() ? Style::ModeA::fit : Style::ModeA::fill, crt > 0 ? Style::ModeB::crt : Style::ModeB::pixelated, {0, 0, 0}, crt};
}

void RetroShooterScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // draw runs before presenting and skips work when nothing has changed since the last frame.
  game_.draw();
  // The time only drives animated looks; wrapped so that it keeps its precision over days.
  presenter_.present(game_.canvas(), style(), float(std::fmod(game_.time(), 3600.0)), pass, commandBuffer);
}

} // namespace noctivar::scenes
