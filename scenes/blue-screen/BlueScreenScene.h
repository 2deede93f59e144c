// The "blue-screen" scene: a joke crash page. The modern page shows a sad face, a percentage that
// climbs in random jumps, a code square and a stop code, and reboots (2.5 s of black) at 100 %; the
// classic page is a text-mode screen with a blinking cursor and nothing else that changes. The page is painted once; a redraw
// repaints only the line that changed.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/PixelPresenter.h"
#include "engine/Scene.h"
#include "engine/SceneRandom.h"
#include "engine/gfx2d/Painter.h"

#include <array>
#include <string>
#include <vector>

namespace noctivar::scenes {

class BlueScreenScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  BlueScreenScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);

  // The canvas keeps its size; the drawable's shape decides whether the page fills it or is shown
  // whole with bars of its own colour.
  void resize(platform::Size size, double scale) override;
  void update(double dt) override;
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;
  // Brings the canvas up to date with the state (what render does before presenting).
  void prepare();

  static constexpr std::array<int, 6> jumps{1, 2, 5, 8, 12, 20};
  static constexpr double rebootTime = 2.5;

  bool modern() const { return modern_; }
  const std::string& code() const { return code_; }
  uint32_t background() const { return background_; }
  int percent() const { return percent_; }
  double nextStep() const { return nextStep_; }
  double rebooting() const { return rebooting_; }
  double time() const { return time_; }
  // The redraw key: percent, whether rebooting, and the cursor phase (0 on the modern page).
  std::string state() const;
  int redraws() const { return redraws_; }
  const engine::PixelCanvas& canvas() const { return canvas_; }
  const engine::PixelPresenter& presenter() const { return presenter_; }
  // Fills the drawable unless that would distort the page; the bars beside a fitted page are in its
  // background (black while rebooting).
  engine::PixelPresentStyle style() const;
  // The code square on the modern page (canvas pixels).
  platform::Rect codeSquare() const;
  // The rect of the classic page's last line, with the cursor.
  platform::Rect cursorLine() const;

  // Test hook: the progress as it would stand mid-run.
  void setProgress(int percent, double nextStep) {
    percent_ = percent;
    nextStep_ = nextStep;
  }

private:
  void step(double dt);
  void draw();
  void paintModernPage(gfx2d::Painter& p) const;
  void paintPercent(gfx2d::Painter& p) const;
  platform::Rect percentLine() const;
  void paintClassicPage(gfx2d::Painter& p) const;
  void paintCursorLine(gfx2d::Painter& p, bool cursor) const;
  // Copies the kept page into `r` of the canvas.
  void restore(const platform::Rect& r);

  bool modern_;
  std::string code_;
  uint32_t background_;
  double progressSpeed_;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 60};
  double time_ = 0;
  int percent_ = 0;
  double nextStep_ = 0;
  double rebooting_ = 0;
  std::string drawnState_;
  engine::PixelCanvas canvas_;
  engine::PixelPresenter presenter_;
  platform::Size viewport_{1920, 1080}; // the drawable, pixels
  // The page without its changing line, painted once; what the canvas shows now.
  std::vector<uint32_t> page_;
  enum class Shown { nothing, black, page } shown_ = Shown::nothing;
  int redraws_ = 0;
};

} // namespace noctivar::scenes
