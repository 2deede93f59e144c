// What the canvas clocks (binary, station and travel alarm) share: the local time they start from
// plus their own simulated time in 1/120 s steps, a canvas 1440 pixels high in the drawable's aspect,
// a static layer painted once per size, repaints of only the regions that changed, and the presenter.
#pragma once

#include "engine/FixedStep.h"
#include "platform/values/Geometry.h"
#include "engine/PixelCanvas.h"
#include "engine/PixelPresenter.h"
#include "engine/SceneSettings.h"
#include "engine/SettingSpec.h"
#include "engine/gfx2d/Painter.h"
#include "platform/clock/Clock.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace noctivar::scenes {

// Seconds since local midnight: hour × 3600 + minute × 60 + second, plus nanosecond / 1e9 when
// `withFraction` (otherwise whole seconds). The clocks read it once, when they are made.
double secondsOfDay(const platform::LocalTime& t, bool withFraction);

// The zoom and position settings that the clocks share: "size" in percent, "x" and "y" from -1 to 1.
struct ClockPlacement {
  double zoom = 1; // "size" / 100
  double x = 0, y = 0;

  static ClockPlacement from(const engine::SceneSettings& settings);
  // `own` followed by the three settings `from` reads, the zoom defaulting to `defaultZoom` percent.
  static std::vector<engine::SettingSpec> withSettings(std::vector<engine::SettingSpec> own, double defaultZoom);
  // Where an item's centre lands on a `width` × `height` canvas, the item reaching `halfWidth` and
  // `halfHeight` from it: the canvas centre moved by x and y times the room left on each side
  // (none when the item does not fit).
  platform::Point centre(double width, double height, double halfWidth, double halfHeight) const;
};

class ClockCanvas {
public:
  static constexpr int canvasHeight = 1440;
  // The widest canvas when there is no device to ask (the software and hardware limit we meet).
  static constexpr int fallbackMaxSide = 16384;

  // `startSeconds`: the local time of day the clock shows at scene time 0.
  ClockCanvas(gpu::Device* device, double startSeconds);

  // Adds dt (limited to 0...0.25 s) to the scene time in whole steps of 1/120 s.
  void update(double dt);
  double time() const { return time_; }
  double startSeconds() const { return startSeconds_; }
  // The time of day shown: start plus scene time (not wrapped at midnight).
  double now() const { return startSeconds_ + time_; }

  // round(w / h × 1440) × 1440 pixels, the width held to the largest texture side with the aspect
  // kept (a very wide preview would otherwise ask for gigabytes). Drops the static layer.
  void resize(platform::Size size);
  static platform::Size canvasSize(platform::Size size, int maxSide);
  int maxSide() const { return maxSide_; }

  engine::PixelCanvas& canvas() { return canvas_; }
  const engine::PixelCanvas& canvas() const { return canvas_; }

  // Whether a static layer for the current size is kept.
  bool hasBase() const { return !base_.empty(); }
  // Forgets the static layer, so that the next picture is painted whole.
  void dropBase() { base_.clear(); }
  // Clears the canvas to `background`, paints the static layer with `paint` and keeps a copy of it.
  void paintBase(uint32_t background, const std::function<void(gfx2d::Painter&)>& paint);
  // For each region in turn (canvas pixels, rounded out and clipped): the static layer's pixels, then
  // `paint` clipped to it. `paint` gets the region so that it can skip what lies outside.
  void repaint(const std::vector<platform::Rect>& regions,
               const std::function<void(gfx2d::Painter&, const platform::Rect&)>& paint);
  // The whole canvas as one region.
  platform::Rect bounds() const { return {0, 0, double(canvas_.width()), double(canvas_.height())}; }

  void present(const engine::PixelPresentStyle& style, gpu::RenderPassDescriptor& pass,
               gpu::CommandBuffer& commandBuffer);
  const engine::PixelPresenter& presenter() const { return presenter_; }

  // The presenter's colour for a 0xAARRGGBB background: its red, green and blue bytes / 255.
  static engine::Float3 colorOf(uint32_t argb);

private:
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  double startSeconds_;
  int maxSide_;
  engine::PixelCanvas canvas_{2560, canvasHeight, 0xFF000000};
  std::vector<uint32_t> base_;
  engine::PixelPresenter presenter_;
};

// Bounds of a union of rectangles; an empty rectangle adds nothing.
platform::Rect unionOf(const platform::Rect& a, const platform::Rect& b);
bool intersects(const platform::Rect& a, const platform::Rect& b);
// Bounds of `local` turned by `angle` (clockwise on screen, 0 pointing up) about the origin and then
// moved to `centre`, grown by `margin` for anti-aliasing.
platform::Rect rotatedBounds(platform::Point centre, double angle, const platform::Rect& local, double margin = 2);

} // namespace noctivar::scenes
