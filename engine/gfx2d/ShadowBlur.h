// The blur of painted shadows: a Gaussian blur of an 8-bit coverage mask, approximated by three box
// blurs per axis (cost independent of the radius).
#pragma once

#include <cstdint>

namespace noctivar::gfx2d {

class ShadowBlur {
public:
  // The standard deviation for a shadow's blur value: half of it, as the platform's shadows use.
  static double sigmaForBlur(double blur) { return blur > 0 ? blur / 2 : 0; }
  // How far the blur reaches beyond the shape, in pixels.
  static int reach(double sigma);
  // Blurs `mask` (width × height bytes, `stride` bytes a row) in place. A sigma below 0.3 changes nothing.
  static void blur(uint8_t* mask, int width, int height, int stride, double sigma);
};

} // namespace noctivar::gfx2d
