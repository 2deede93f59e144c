// A paint colour: sRGB components with straight (not premultiplied) alpha, each in 0 to 1.
#pragma once

namespace noctivar::gfx2d {

struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  static constexpr Color grey(double white, double alpha = 1) { return {white, white, white, alpha}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  constexpr Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Color&, const Color&) = default;
};

} // namespace noctivar::gfx2d
