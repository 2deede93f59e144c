// The "binary-clock" scene: the local time of day as round LEDs glowing in one colour, in
// binary-coded decimal columns or in binary rows, with a short fade when a bit changes. The canvas is
// repainted only where a LED or a digit changed.
#pragma once

#include "engine/Scene.h"
#include "scenes/shared/ClockCanvas.h"

#include <string>
#include <vector>

namespace noctivar::scenes {

class BinaryClockScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  // Starts at the local time of `Clock::system()`.
  BinaryClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);
  BinaryClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed,
                   const platform::Clock& clock);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { clock_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;
  // Brings the canvas up to date with the time shown (what render does before presenting).
  void prepare();

  struct Parts {
    int h = 0, m = 0, s = 0;
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  // One line of LEDs: how many bits it shows and the value they show.
  struct Line {
    int bits = 0, value = 0;
    friend bool operator==(const Line&, const Line&) = default;
  };
  // The time of day of `seconds` (wrapped into one day, also below 0), the hour 1...12 in 12-hour mode.
  static Parts parts(double seconds, bool hours24);
  static std::vector<Line> grid(Parts p, bool rows, bool showSeconds);

  // One LED as drawn: centre, bit and brightness (0 unlit ... 1 lit).
  struct Led {
    double x = 0, y = 0;
    int line = 0, bit = 0;
    double brightness = 0;
  };
  // The LEDs of the picture at second `seconds` with the change from the previous second `fade` done.
  std::vector<Led> leds(double seconds, double fade) const;
  // The redraw key of a time: whole second × 100 + fade step (0...11 in the first 0.18 s, then 99).
  static int64_t keyAt(double t);

  const engine::PixelCanvas& canvas() const { return clock_.canvas(); }
  const ClockCanvas& clock() const { return clock_; }
  engine::PixelPresentStyle style() const;
  // Redraws so far (one per new key).
  int redraws() const { return redraws_; }
  int64_t drawnKey() const { return drawnKey_; }
  // Redraws the whole canvas for `seconds` and `fade`, the static layer included (for comparisons).
  void drawAll(double seconds, double fade);

private:
  struct Layout {
    double cell = 0, left = 0, top = 0;
  };
  Layout layout() const;
  void draw(double seconds, double fade);
  void paintStatic(gfx2d::Painter& p) const;
  void paintLed(gfx2d::Painter& p, const Led& led) const;
  platform::Rect ledBounds(const Led& led) const;
  // The digit labels (value text and its rect) of one picture.
  std::vector<std::pair<std::string, platform::Rect>> digits(const std::vector<Line>& lines) const;

  ClockCanvas clock_;
  bool rows_;
  bool showSeconds_;
  bool hours24_;
  bool labels_;
  double led_[3];
  ClockPlacement placement_;
  int64_t drawnKey_ = -1;
  int redraws_ = 0;
  // What the canvas shows, to find what a redraw must touch.
  std::vector<double> shownBrightness_;
  std::vector<std::string> shownDigits_;
  static constexpr uint32_t background_ = 0xFF07080A;
};

} // namespace noctivar::scenes
