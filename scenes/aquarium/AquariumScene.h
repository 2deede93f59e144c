// The "aquarium" scene: a painted tank behind light rays, plants, fish and bubbles, five sprite draws.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "engine/gfx2d/Bitmap.h"
#include "scenes/aquarium/Aquarium.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace noctivar::scenes {

class AquariumScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  AquariumScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { tank_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // A 64 × 256 pointed leaf in white, widest at mid-height.
  static gfx2d::Bitmap bladeBitmap();
  // 4 swimming frames (columns of 256) by 5 species (rows of 160), each fish facing +x.
  static gfx2d::Bitmap fishAtlasBitmap();
  // The upper edge of the sand on a w × h picture: eight quadratic dunes of width w/8 from x = 0 to
  // x = w, each an end point and then a control point drawn from `random`.
  struct Dune {
    double controlX, controlY, endX, endY;
  };
  static std::vector<Dune> sandOutline(double w, double h, engine::SceneRandom& random);
  // The 1600 × 900 tank: water, sand with grains, rocks and the light from the surface, from the seed.
  static gfx2d::Bitmap backgroundBitmap(const Aquarium::Water& water, uint64_t seed);

  const Aquarium& tank() const { return tank_; }
  Aquarium& tank() { return tank_; }
  const Aquarium::Frame& frame() const { return frame_; }
  // The number of draws the last frame issued.
  int draws() const { return draws_; }
  // The size of the backdrop last painted for the target (0 × 0 before any, or when the tank is
  // drawn from its 1600 × 900 picture).
  std::array<int, 2> backdropSize() const { return backdropSize_; }
  // The largest target (in pixels) that gets a backdrop of its own size.
  static constexpr int64_t maxBackdropPixels = 3840 * 2160;

private:
  Aquarium tank_;
  gpu::Device* device_;
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> glow_;
  std::unique_ptr<gpu::Texture> fishAtlas_;
  std::unique_ptr<gpu::Texture> blade_;
  std::unique_ptr<gpu::Texture> background_;
  // The tank as the target shows it, painted once per target size and copied into the target (or,
  // where it cannot be, drawn texel for texel without blending).
  gfx2d::Bitmap backgroundPicture_;
  std::unique_ptr<gpu::RenderPipelineState> backdropPipeline_;
  std::unique_ptr<gpu::Texture> backdrop_;
  std::array<int, 2> backdropSize_{0, 0};
  bool paintBackdrop(float W, float H);
  bool drawBackdrop(gpu::RenderCommandEncoder& encoder, float W, float H);
  Aquarium::Frame frame_;
  int draws_ = 0;
};

} // namespace noctivar::scenes
