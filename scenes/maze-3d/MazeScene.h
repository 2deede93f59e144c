// The "maze-3d" scene: the maze walk's canvas, presented with sharp pixels or smoothly.
#pragma once

#include "engine/PixelPresenter.h"
#include "engine/Scene.h"
#include "scenes/maze-3d/MazeWalk.h"

namespace noctivar::scenes {

// The engine's maze scene holds only the walk and the presenter; every state change happens in the
// walk.
class MazeScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  MazeScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  // Only the drawable's shape reaches the walk; the scale is dropped.
  void resize(platform::Size size, double) override { walk_.resize(size.width, size.height); }
  // render only reads the walk that update advances.
  void update(double dt) override { walk_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  const MazeWalk& walk() const { return walk_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  engine::PixelPresentStyle style() const;

private:
  MazeWalk walk_;
  engine::PixelPresenter presenter_;
};

} // namespace noctivar::scenes
