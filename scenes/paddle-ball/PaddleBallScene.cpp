/*
 * Wraps the paddle game as a scene. The settings become the game's config, and the local time of
 * day is read once from a clock to start the clock score. On each render the game first brings its
 * canvas up to date, then the canvas goes to a pixel presenter in a fit, CRT style, with the
 * configured glow. The clock-taking constructor lets a caller supply any clock, and the
 * three-argument one passes the system clock to it.
 */
#include "scenes/paddle-ball/PaddleBallScene.h"

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& PaddleBallScene::descriptor() {
  // Built on the first call and shared by every caller afterwards.
  static const engine::SceneDescriptor d{
      "paddle-ball",
      "Paddle Ball",
      "NOCTIVAR",
      "1.0",
      "Two paddles, one ball, zero winners. The score shows the time.",
      {engine::playbackSpeedSpec(),
       {"ballSpeed", "Ball speed", SettingSpec::Kind::slider(0.5, 2, 0.05, "\xC3\x97"), SettingValue::number(1),
        std::nullopt},
       {"clock", "Score shows the time", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"hour24", "24-hour clock", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"phosphor", "Phosphor",
        SettingSpec::Kind::choice({{"white", "White"}, {"green", "Green"}, {"amber", "Amber"}}),
        SettingValue::choice("white"), std::nullopt},
       {"glow", "Glow", SettingSpec::Kind::slider(0, 1, 0.05), SettingValue::number(0.6), std::nullopt}},
      4};
  return d;
}

namespace {
double secondsOfDay(const platform::Clock& clock) {
  const platform::LocalTime t = clock.localTime();
  // Seconds since local midnight, e.g. 13:05:30 gives 46800 + 300 + 30 = 47130.
  return double(t.hour) * 3600 + double(t.minute) * 60 + double(t.second);
}
} // namespace

PaddleBallScene::PaddleBallScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : PaddleBallScene(device, settings, seed, platform::Clock::system()) {}

PaddleBallScene::PaddleBallScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed,
                                 const platform::Clock& clock)
    : game_(PaddleBallGame::Config::from(settings), seed, secondsOfDay(clock)),
      presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

engine::PixelPresentStyle PaddleBallScene::style() const {
  // The third field is a near-black colour; the glow strength comes from the "glow" setting
  // through the game's config.
  return {engine::PixelPresentStyle::ModeA::fit, engine::PixelPresentStyle::ModeB::crt, {0.01f, 0.01f, 0.012f},
          game_.config().glow};
}

void PaddleBallScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // The canvas is brought up to date first, so the presenter always shows the current frame; the
  // game's simulated time goes along with it as a float.
  game_.draw();
  presenter_.present(game_.canvas(), style(), float(game_.time()), pass, commandBuffer);
}

} // namespace noctivar::scenes
