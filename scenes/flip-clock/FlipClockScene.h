// The "flip-clock" scene: the flip clock's cards, numerals and hinges as sprite draws, and the
// day period on a 12-hour clock.
#pragma once

#include "engine/Scene.h"
#include "engine/SpriteBatch.h"
#include "engine/TextAtlas.h"
#include "engine/gfx2d/Bitmap.h"
#include "platform/clock/Clock.h"
#include "scenes/flip-clock/FlipClock.h"

#include <memory>

namespace noctivar::scenes {

class FlipClockScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  // Starts at the local time of Clock::system().
  FlipClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);
  FlipClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed,
                 const platform::Clock& clock);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { clock_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;

  // The numerals 0 to 9 in cells of 236 × 512, white, centred by their line bounds.
  static gfx2d::Bitmap digitsBitmap();
  // A white rounded square of 256 × 256 with a corner radius of 26.
  static gfx2d::Bitmap cardBitmap();

  const FlipClock& clock() const { return clock_; }
  const FlipClock::Frame& frame() const { return frame_; }
  // The day period's quads of the last frame.
  const std::vector<engine::SpriteQuad>& periodQuads() const { return periodQuads_; }
  void buildQuads(float W, float H);

private:
  FlipClock clock_;
  float viewport_[2] = {1920, 1080};
  engine::SpriteBatch batch_;
  std::unique_ptr<gpu::Texture> digits_;
  std::unique_ptr<gpu::Texture> cardTexture_;
  engine::TextAtlas text_;
  FlipClock::Frame frame_;
  std::vector<engine::SpriteQuad> periodQuads_;
};

} // namespace noctivar::scenes
