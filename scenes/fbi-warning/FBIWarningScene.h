// The "fbi-warning" scene: a videotape-style warning page (red title box, white message) with an
// on-screen display of a blinking "PLAY" and a running tape counter; the presenter's tape look adds
// the wear. The page is painted once and kept; twice a second the display is stamped on it again.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/PixelPresenter.h"
#include "engine/Scene.h"

#include <string>
#include <vector>

namespace noctivar::scenes {

class FBIWarningScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  FBIWarningScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  // The canvas keeps its size; the drawable's shape decides whether the page fills it or is shown
  // whole between black bars.
  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;
  // Brings the canvas up to date (what render does before presenting).
  void prepare();

  static constexpr int width = 960, height = 540;
  static constexpr uint32_t osdColor = 0xFF7CFF7C;

  // The counter's text at scene time `time` with the tape's start `phase` (minutes): "h:mm:ss".
  static std::string counter(double time, double phase);
  double phase() const { return phase_; }
  float strength() const { return strength_; }
  double time() const { return time_; }
  int redraws() const { return redraws_; }
  const engine::PixelCanvas& canvas() const { return canvas_; }
  const std::vector<uint32_t>& base() const { return base_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  engine::PixelPresentStyle style() const;
  // The time the presenter's tape look runs on.
  float presentTime() const { return float(time_ + phase_); }

private:
  void drawBase();
  void stamp(int k);

  std::string title_;
  std::string body_;
  float strength_;
  bool showOSD_;
  double phase_;
  engine::FixedStep clock_{1.0 / 60};
  double time_ = 0;
  int64_t drawnSecond_ = -1;
  engine::PixelCanvas canvas_{width, height, 0xFF000000};
  engine::PixelPresenter presenter_;
  platform::Size viewport_{1920, 1080}; // the drawable, pixels
  std::vector<uint32_t> base_;
  int redraws_ = 0;
};

} // namespace noctivar::scenes
