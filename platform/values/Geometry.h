// Points, sizes and rectangles: double precision, origin at the top left, y growing downwards.
// The one geometry vocabulary of every floor (points or pixels, as the caller says).
#pragma once

#include <algorithm>

namespace noctivar::platform {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
  Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  Rect intersection(const Rect& o) const {
    double l = std::max(minX(), o.minX()), t = std::max(minY(), o.minY());
    double r = std::min(maxX(), o.maxX()), b = std::min(maxY(), o.maxY());
    if (!(r > l) || !(b > t)) return {l, t, 0, 0};
    return {l, t, r - l, b - t};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The origin at which an item with `bounds` (relative to its own origin) is centred in `rect`:
// rect centre minus half the bounds' size minus the bounds' origin. Used to centre text by its ink
// or optical bounds.
inline Point centredOrigin(const Rect& rect, const Rect& bounds) {
  return {rect.midX() - bounds.width / 2 - bounds.x, rect.midY() - bounds.height / 2 - bounds.y};
}

} // namespace noctivar::platform
