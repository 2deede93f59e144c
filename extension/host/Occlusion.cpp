/*
 * Estimates how much of a display other windows cover. Each qualifying window is clipped to the
 * display's bounds. The centres of grid x grid cells are then tested against the clipped
 * rectangles, and the fraction that falls inside is returned. Any screen data that is missing
 * gives 0.
 */
#include "extension/host/Occlusion.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace noctivar::extension {

using platform::Rect;

namespace {
bool valid(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
         r.width >= 0 && r.height >= 0;
}
} // namespace

double Occlusion::coverage(platform::Screens& screens, uint32_t displayID, int64_t grid) {
  auto display = screens.displayBounds(displayID);
  // A display of zero size, or a grid below 1, returns here, before grid * grid could be zero in
  // the final division.
  if (!display || !valid(*display) || display->width <= 0 || display->height <= 0 || grid < 1) return 0;
  auto windows = screens.onScreenWindows();
  if (!windows) return 0;

  std::vector<Rect> covering;
  for (const auto& window : *windows) {
    if (!window.layer || *window.layer != 0) continue;
    // A window that reports no alpha counts as opaque; a NaN alpha fails the > 0.5 test and is
    // skipped.
    if (window.alpha && !(*window.alpha > 0.5)) continue;
    if (!window.bounds || !valid(*window.bounds)) continue;
    const auto& b = *window.bounds;
    double x0 = std::max(b.x, display->x), y0 = std::max(b.y, display->y);
    double x1 = std::min(b.x + b.width, display->x + display->width);
    double y1 = std::min(b.y + b.height, display->y + display->height);
    if (x1 - x0 > 1 && y1 - y0 > 1) covering.push_back(Rect{x0, y0, x1 - x0, y1 - y0});
  }
  if (covering.empty()) return 0;

  double cellWidth = display->width / static_cast<double>(grid);
  double cellHeight = display->height / static_cast<double>(grid);
  int64_t count = 0;
  for (int64_t r = 0; r < grid; ++r) {
    // Samples cell centres: with grid 4 on a display 1000 wide starting at 0, x runs 125, 375,
    // 625, 875.
    double y = display->y + cellHeight * (static_cast<double>(r) + 0.5);
    for (int64_t c = 0; c < grid; ++c) {
      double x = display->x + cellWidth * (static_cast<double>(c) + 0.5);
      // Inside means min <= p < max, as a rectangle contains its origin edge but not the far one.
      bool inside = std::any_of(covering.begin(), covering.end(), [&](const Rect& k) {
        return x >= k.x && x < k.x + k.width && y >= k.y && y < k.y + k.height;
      });
      if (inside) ++count;
    }
  }
  return static_cast<double>(count) / static_cast<double>(grid * grid);
}

} // namespace noctivar::extension
