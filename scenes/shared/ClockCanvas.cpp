/*
 * Holds the CPU canvas for clock scenes. paintBase paints a background picture and keeps a copy in
 * base_; repaint then restores chosen regions from that copy and paints over them; present shows
 * the canvas through a PixelPresenter. resize empties base_, so paintBase has to run after each
 * resize before repaint does anything. The free helpers build the rectangles that repaint merges
 * and clips.
 */
#include "scenes/shared/ClockCanvas.h"

#include "engine/gpu/Gpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace noctivar::scenes {

double secondsOfDay(const platform::LocalTime& t, bool withFraction) {
  const double s = double(t.hour) * 3600 + double(t.minute) * 60 + double(t.second);
  // Seconds since midnight, with nanoseconds added as a fraction only when requested.
  return withFraction ? s + double(t.nanosecond) / 1e9 : s;
}

ClockPlacement ClockPlacement::from(const engine::SceneSettings& settings) {
  // Zoom is stored as a percentage, so 150 gives a scale of 1.5.
  return {settings.number("size") / 100, settings.number("x"), settings.number("y")};
}

std::vector<engine::SettingSpec> ClockPlacement::withSettings(std::vector<engine::SettingSpec> own, double defaultZoom) {
  using engine::SettingSpec;
  using engine::SettingValue;
  own.push_back({"size", "Zoom", SettingSpec::Kind::slider(20, 200, 5, "%"), SettingValue::number(defaultZoom),
                 std::nullopt});
  own.push_back({"x", "Horizontal position", SettingSpec::Kind::slider(-1, 1, 0.05), SettingValue::number(0),
                 std::nullopt});
  own.push_back({"y", "Vertical position", SettingSpec::Kind::slider(-1, 1, 0.05), SettingValue::number(0),
                 std::nullopt});
  return own;
}

platform::Point ClockPlacement::centre(double width, double height, double halfWidth, double halfHeight) const {
  // x and y, from -1 to 1, slide the centre so that ±1 puts the half-size box against the edge:
  // width 800, halfWidth 100 and x = 1 give 400 + 300 = 700. A box larger than the screen stays
  // centred.
  return {width / 2 + x * std::max(width / 2 - halfWidth, 0.0),
          height / 2 + y * std::max(height / 2 - halfHeight, 0.0)};
}

ClockCanvas::ClockCanvas(gpu::Device* device, double startSeconds)
    : startSeconds_(startSeconds),
      maxSide_(device && device->maxTextureSize() > 0 ? device->maxTextureSize() : fallbackMaxSide),
      presenter_(device, engine::PixelPresenter::makePipeline(device)) {}

void ClockCanvas::update(double dt) {
  clock_.advance(dt, [this](double step) { time_ += step; });
}

platform::Size ClockCanvas::canvasSize(platform::Size size, int maxSide) {
  const double w = std::isfinite(size.width) ? std::max(size.width, 1.0) : 1.0;
  const double h = std::isfinite(size.height) ? std::max(size.height, 1.0) : 1.0;
  const double side = std::max(maxSide, 1);
  // The height targets canvasHeight and the width follows the aspect ratio. If the width would
  // exceed side, the width becomes side and the height shrinks to keep the ratio, never below 1.
  const double height = std::min<double>(canvasHeight, side);
  const double width = std::round(w / h * height);
  if (width <= side) return {std::max(width, 1.0), height};
  return {side, std::max(std::round(side * h / w), 1.0)};
}

void ClockCanvas::resize(platform::Size size) {
  platform::Size s = canvasSize(size, maxSide_);
  // An unchanged size only clears the canvas, but base_ is dropped either way, so it must be
  // painted again.
  if (canvas_.width() == int(s.width) && canvas_.height() == int(s.height)) canvas_.clear(0xFF000000);
  else canvas_.resize(int(s.width), int(s.height), 0xFF000000);
  base_.clear();
  base_.shrink_to_fit();
}

void ClockCanvas::paintBase(uint32_t background, const std::function<void(gfx2d::Painter&)>& paint) {
  canvas_.clear(background);
  {
    // The bitmap writes straight into the canvas's memory, with rows 4 × width bytes apart.
    gfx2d::Bitmap bitmap = gfx2d::Bitmap::wrap(canvas_.data(), canvas_.width(), canvas_.height(), 4 * canvas_.width());
    gfx2d::Painter painter(bitmap);
    paint(painter);
  }
  auto pixels = canvas_.pixels();
  // The snapshot is taken after the painter's scope has ended.
  base_.assign(pixels.begin(), pixels.end());
}

void ClockCanvas::repaint(const std::vector<platform::Rect>& regions,
                          const std::function<void(gfx2d::Painter&, const platform::Rect&)>& paint) {
  const int W = canvas_.width(), H = canvas_.height();
  // Nothing is drawn before paintBase has filled base_ at the current size.
  if (base_.size() != size_t(W) * size_t(H)) return;
  // Overlapping regions become one, so that nothing in the overlap is painted twice.
  std::vector<platform::Rect> merged;
  for (const platform::Rect& r : regions)
    if (r.width > 0 && r.height > 0) merged.push_back(r);
  // Each merge restarts the scan, since a grown rectangle may now meet one checked earlier.
  // Rectangles that only share an edge do not intersect and stay apart.
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < merged.size() && !again; ++i)
      for (size_t j = i + 1; j < merged.size(); ++j)
        if (intersects(merged[i], merged[j])) {
          merged[i] = unionOf(merged[i], merged[j]);
          merged.erase(merged.begin() + std::ptrdiff_t(j));
          again = true;
          break;
        }
  }
  for (const platform::Rect& r : merged) {
    if (!(r.width > 0) || !(r.height > 0) || !std::isfinite(r.x) || !std::isfinite(r.y)) continue;
    // Rounding outward and clamping to the canvas turns each rectangle into whole pixels inside
    // it.
    const int x0 = int(std::clamp(std::floor(r.minX()), 0.0, double(W)));
    const int y0 = int(std::clamp(std::floor(r.minY()), 0.0, double(H)));
    const int x1 = int(std::clamp(std::ceil(r.maxX()), 0.0, double(W)));
    const int y1 = int(std::clamp(std::ceil(r.maxY()), 0.0, double(H)));
    if (x0 >= x1 || y0 >= y1) continue;
    // Painted into a bitmap of the region's own (moved by whole pixels, not clipped), so that every
    // pixel comes out exactly as in a picture painted whole.
    const int w = x1 - x0, h = y1 - y0;
    gfx2d::Bitmap region(w, h);
    if (region.isEmpty()) continue;
    // Restores the region from the base copy, moving from canvas rows of W pixels to the bitmap's
    // own row stride.
    for (int y = 0; y < h; ++y)
      std::memcpy(region.data() + size_t(y) * region.bytesPerRow(), base_.data() + size_t(y0 + y) * W + x0,
                  size_t(w) * 4);
    region.markChanged();
    {
      gfx2d::Painter painter(region);
      // The translation lets paint use canvas coordinates, and it is given the pixel-aligned
      // rectangle as its area.
      painter.translate(-x0, -y0);
      paint(painter, {double(x0), double(y0), double(w), double(h)});
    }
    uint32_t* pixels = canvas_.data();
    // The painted region is copied back into the canvas at its place.
    for (int y = 0; y < h; ++y)
      std::memcpy(pixels + size_t(y0 + y) * W + x0, region.data() + size_t(y) * region.bytesPerRow(), size_t(w) * 4);
  }
}

void ClockCanvas::present(const engine::PixelPresentStyle& style, gpu::RenderPassDescriptor& pass,
                          gpu::CommandBuffer& commandBuffer) {
  presenter_.present(canvas_, style, float(time_), pass, commandBuffer);
}

engine::Float3 ClockCanvas::colorOf(uint32_t argb) {
  // Converts ARGB to RGB in the range 0 to 1, dropping alpha: 0xFF8000FF gives (0.502, 0, 1).
  return {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f};
}

platform::Rect unionOf(const platform::Rect& a, const platform::Rect& b) {
  // An empty side is ignored, so merging with an empty rectangle leaves the other unchanged.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  double l = std::min(a.minX(), b.minX()), t = std::min(a.minY(), b.minY());
  double r = std::max(a.maxX(), b.maxX()), d = std::max(a.maxY(), b.maxY());
  return {l, t, r - l, d - t};
}

bool intersects(const platform::Rect& a, const platform::Rect& b) {
  // The comparisons are strict, so rectangles that merely touch do not count as intersecting.
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

platform::Rect rotatedBounds(platform::Point centre, double angle, const platform::Rect& local, double margin) {
  const double c = std::cos(angle), s = std::sin(angle);
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (double x : {local.minX(), local.maxX()})
    for (double y : {local.minY(), local.maxY()}) {
      // Rotates each corner of local about the origin and moves it to centre. For local (-10, -5,
      // 20, 10) at angle π/2, the box spans 10 wide and 20 tall.
      const double px = centre.x + x * c - y * s, py = centre.y + x * s + y * c;
      l = std::min(l, px);
      r = std::max(r, px);
      t = std::min(t, py);
      b = std::max(b, py);
    }
  // The margin pads each side, so the width and height each grow by 2 × margin.
  return {l - margin, t - margin, r - l + 2 * margin, b - t + 2 * margin};
}

} // namespace noctivar::scenes
