// A colour as four doubles: sRGB with straight (not premultiplied) alpha, components meant to lie
// in 0 to 1. The one colour type of settings, painting and layers.
#pragma once

namespace noctivar::platform {

struct RGBA {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  static constexpr RGBA grey(double white, double alpha = 1) { return {white, white, white, alpha}; }
  static constexpr RGBA clear() { return {0, 0, 0, 0}; }
  constexpr RGBA withAlpha(double alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

} // namespace noctivar::platform
