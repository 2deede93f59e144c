// The "station-clock" scene: a round platform clock with bar markers, tapered hands and a red second
// hand that jumps each second with a small damped overshoot. The rim, dial and markers are painted
// once per size; a redraw repaints only around the hands that moved.
#pragma once

#include "engine/Scene.h"
#include "scenes/shared/ClockCanvas.h"

#include <vector>

namespace noctivar::scenes {

class StationClockScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  // Starts at the local time of `Clock::system()`.
  StationClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);
  StationClockScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed,
                    const platform::Clock& clock);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { clock_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;
  // Brings the canvas up to date with the time shown (what render does before presenting).
  void prepare();

  struct Angles {
    double hour = 0, minute = 0, second = 0; // radians, clockwise from 12
  };
  // The hands at whole second `seconds`, `tick` seconds into it.
  static Angles angles(double seconds, double tick);
  // The second hand's overshoot, in turns: exp(-8 f) sin(4 pi f) × 0.012 in the first quarter second.
  static double overshoot(double tick);
  // The redraw key of a time: whole second × 10 + step (0...9 in the first 0.25 s, then 10).
  static int64_t keyAt(double t);

  const engine::PixelCanvas& canvas() const { return clock_.canvas(); }
  const ClockCanvas& clock() const { return clock_; }
  engine::PixelPresentStyle style() const;
  uint32_t background() const { return background_; }
  int redraws() const { return redraws_; }
  // Redraws the whole canvas, the static layer included (for comparisons).
  void drawAll(double seconds, double tick);

private:
  struct Hand {
    double a, t, b, l; // tail width, tail length, tip width, length
    platform::RGBA color;
  };
  struct Geometry {
    double cx = 0, cy = 0, R = 0, r = 0;
  };
  Geometry geometry() const;
  void draw(double seconds, double tick);
  void paintStatic(gfx2d::Painter& p) const;
  void paintHands(gfx2d::Painter& p, const Angles& a) const;
  // Where each hand (hour, minute, second) paints at its angle.
  std::vector<platform::Rect> handBounds(const Angles& a) const;
  Hand hand(int which) const;

  ClockCanvas clock_;
  bool showSeconds_;
  platform::RGBA dial_, ink_, rim_;
  uint32_t background_;
  ClockPlacement placement_;
  int64_t drawnKey_ = -1;
  int redraws_ = 0;
  Angles shown_;
  bool shownValid_ = false;
};

} // namespace noctivar::scenes
