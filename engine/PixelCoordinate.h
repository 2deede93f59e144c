// Canvas scenes keep positions as floats and draw at whole pixels; this is the one conversion.
#pragma once

#include <cmath>

namespace noctivar::engine {

// The fraction dropped toward zero, saturated to ±2^30 so that a few pixel offsets added to it stay
// within int; NaN gives 0. Converting an out-of-range float to int directly is undefined behaviour.
inline int pixelCoordinate(double v) {
  constexpr double limit = 1 << 30;
  if (std::isnan(v)) return 0;
  if (v >= limit) return 1 << 30;
  if (v <= -limit) return -(1 << 30);
  return static_cast<int>(std::trunc(v));
}

} // namespace noctivar::engine
