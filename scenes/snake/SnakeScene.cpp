/*
 * Wires SnakeGame into the engine. descriptor lists the scene's settings, which Config::from reads
 * when the scene is built; update advances the game; render has the game bring its canvas up to
 * date before the pixel presenter scales it into the pass in LCD style.
 */
#include "scenes/snake/SnakeScene.h"

namespace noctivar::scenes {

using engine::ChoiceOption;
using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& SnakeScene::descriptor() {
  // Built once on the first call and shared after that; the slider's default of 12 moves/s matches
  // Config's default interval of 1/12 s.
  static const engine::SceneDescriptor d{
      "snake",
      "Snake Classic",
      "NOCTIVAR",
      "1.0",
      "The phone-era snake game on a green LCD, playing itself forever.",
      {engine::playbackSpeedSpec(),
       {"speed", "Snake speed", SettingSpec::Kind::slider(4, 30, 1, "moves/s"), SettingValue::number(12), std::nullopt},
       {"board", "Board",
        SettingSpec::Kind::choice({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}),
        SettingValue::choice("medium"), std::nullopt},
       {"screen", "Screen",
        SettingSpec::Kind::choice({{"green", "Green LCD"}, {"grey", "Grey LCD"}, {"blue", "Blue backlight"}}),
        SettingValue::choice("green"), std::nullopt},
       {"score", "Show score", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
      20};
  return d;
}

SnakeScene::SnakeScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : game_(SnakeGame::Config::from(settings), seed),
      presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

engine::PixelPresentStyle SnakeScene::style() const {
  const uint32_t bg = game_.config().background;
  // Each channel of the ARGB background is scaled to 85%; for the green screen 0xFFA7C957, red is
  // 167 / 255 * 0.85 ≈ 0.557.
  auto channel = [&](int shift) { return float((bg >> shift) & 0xFF) / 255.0f * 0.85f; };
  return {engine::PixelPresentStyle::ModeA::fit, engine::PixelPresentStyle::ModeB::lcd,
          {channel(16), channel(8), channel(0)}, 0.7f};
}

void SnakeScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // The canvas is brought up to date before presenting; draw returns early when nothing has
  // changed.
  game_.draw();
  presenter_.present(game_.canvas(), style(), float(game_.time()), pass, commandBuffer);
}

} // namespace noctivar::scenes
