// The one float-to-int conversion of the raycast scenes. A plain cast of a value outside int's
// range is undefined behaviour, and a NaN must never turn into a huge index, so every conversion
// truncates toward zero, saturates at the ends of int and maps NaN to 0.
#pragma once

#include <climits>
#include <cmath>

namespace noctivar::scenes {

template <class F> constexpr int saturatingInt(F v) {
  if (!(v == v)) return 0; // NaN
  if (v >= F(2147483648.0)) return INT_MAX;
  if (v <= F(-2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

// floor(v) as an int, saturating like saturatingInt.
template <class F> int floorInt(F v) { return saturatingInt(std::floor(v)); }

} // namespace noctivar::scenes
