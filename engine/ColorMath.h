// Colour conversions of the render kit: sRGB to linear and black-body colour by temperature.
#pragma once

#include "engine/Float4x4.h"

namespace noctivar::engine {

struct ColorMath {
  // Per channel: x / 12.92 up to 0.04045, else ((x + 0.055) / 1.055)^2.4; single precision.
  static Float3 srgbToLinear(Float3 c);
  // The colour of a black body at k kelvin, each channel in 0..1; at most 1000 K gives the
  // 1000 K colour and above 40000 K the 40000 K colour.
  static Float3 kelvin(double k);
};

} // namespace noctivar::engine
