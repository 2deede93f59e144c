// The "travel-alarm" scene: a square desk alarm clock with a round dial, twelve numerals, an
// accent-coloured alarm hand and a second hand that steps once a second. The case, dial, numerals
// and alarm hand are painted once per size; each second repaints only around the moving hands.
#pragma once

#include "engine/Scene.h"
#include "scenes/shared/ClockCanvas.h"

#include <vector>

namespace noctivar::scenes {

class TravelAlarmScene : public engine::Scene {
public:
  static const engine::SceneDescriptor& descriptor();
  // Starts at the local time of `Clock::system()`.
  TravelAlarmScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed);
  TravelAlarmScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed,
                   const platform::Clock& clock);

  void resize(platform::Size size, double scale) override;
  void update(double dt) override { clock_.update(dt); }
  void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) override;
  // Brings the canvas up to date with the time shown (what render does before presenting).
  void prepare();

  struct Angles {
    double alarm = 0, hour = 0, minute = 0, second = 0; // radians, clockwise from 12
  };
  Angles angles(double seconds) const;

  const engine::PixelCanvas& canvas() const { return clock_.canvas(); }
  const ClockCanvas& clock() const { return clock_; }
  engine::PixelPresentStyle style() const;
  uint32_t background() const { return background_; }
  bool dark() const { return dark_; }
  int redraws() const { return redraws_; }
  // The square case on the canvas (without its shadow).
  platform::Rect caseRect() const;
  // Redraws the whole canvas, the static layer included (for comparisons).
  void drawAll(double seconds);

private:
  struct Hand {
    double w, l, t; // width, length in front of the centre, length behind it (× r)
    platform::RGBA color;
  };
  struct Geometry {
    double D = 0, cx = 0, cy = 0, r = 0;
  };
  Geometry geometry() const;
  Hand hand(int which) const; // 0 alarm, 1 hour, 2 minute, 3 second
  void draw(double seconds);
  void paintStatic(gfx2d::Painter& p) const;
  void paintHand(gfx2d::Painter& p, int which, double angle) const;
  void paintMoving(gfx2d::Painter& p, const Angles& a) const;
  platform::Rect handBounds(int which, double angle) const;

  ClockCanvas clock_;
  bool dark_;
  platform::RGBA accent_;
  double alarmHours_;
  ClockPlacement placement_;
  uint32_t background_;
  platform::RGBA case_, bezel_, dial_, ink_;
  int64_t drawnSecond_ = -1;
  int redraws_ = 0;
  Angles shown_;
  bool shownValid_ = false;
};

} // namespace noctivar::scenes
