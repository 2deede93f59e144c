/*
 * Connects the maze walk to the engine. The descriptor declares the settings the walk reads, and
 * the constructor builds the walk from them and the seed. render brings the walk's canvas up to
 * date and hands it to a pixel presenter, with a style derived from the canvas shape and the pixel
 * setting.
 */
#include "scenes/maze-3d/MazeScene.h"

#include <cmath>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

const engine::SceneDescriptor& MazeScene::descriptor() {
  static const engine::SceneDescriptor d{
      "maze-3d",
      "3D Maze",
      "NOCTIVAR",
      "1.0",
      "Wander an endless brick labyrinth, chasing the glowing polyhedron.",
      {engine::playbackSpeedSpec(),
       {"walk", "Walking speed", SettingSpec::Kind::slider(0.5, 3, 0.1), SettingValue::number(1.2), std::nullopt},
       {"size", "Maze size", SettingSpec::Kind::choice({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}),
        SettingValue::choice("medium"), std::nullopt},
       {"walls", "Walls", SettingSpec::Kind::choice({{"brick", "Brick"}, {"stone", "Stone"}, {"hedge", "Hedge"}}),
        SettingValue::choice("brick"), std::nullopt},
       {"pixelated", "Pixel look", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt}},
      3};
  return d;
}

MazeScene::MazeScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : walk_(MazeWalk::Config::from(settings), seed), presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

engine::PixelPresentStyle MazeScene::style() const {
  using Style = engine::PixelPresentStyle;
  // A letterboxed canvas is fitted whole; any other canvas fills the drawable. "Pixel look"
  // chooses sharp or smooth sampling.
  return {walk_.letterboxed() ? Style::ModeA::fit : Style::ModeA::fill,
          walk_.config().pixelated ? Style::ModeB::pixelated : Style::ModeB::smooth, {0, 0, 0}, 0.6f};
}

void MazeScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // draw returns at once when nothing has changed, so repeated renders only present the same
  // canvas again.
  walk_.draw();
  // The time only drives animated looks; wrapped so that it keeps its precision over days.
  presenter_.present(walk_.canvas(), style(), float(std::fmod(walk_.time(), 3600.0)), pass, commandBuffer);
}

} // namespace noctivar::scenes
