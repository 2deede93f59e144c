/*
 * Converts sRGB channels to linear light and turns a colour temperature into an RGB colour. The
 * temperature colour comes from curve fits evaluated in hundreds of kelvin, then clamped into
 * 0..1.
 */
#include "engine/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace noctivar::engine {

namespace {

float toLinear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

} // namespace

Float3 ColorMath::srgbToLinear(Float3 c) { return {toLinear(c.x), toLinear(c.y), toLinear(c.z)}; }

Float3 ColorMath::kelvin(double k) {
  if (k <= 1000) return {1.0f, float(67.92041905680745 / 255.0), 0.0f};
  // Example: 6600 K gives t = 66, so red = 255 and green ≈ 255.6, which clamps to 255. Blue ≈
  // 138.52·ln 56 − 305.04 ≈ 252.5, so the colour is about (1, 1, 0.99).
  const double t = k > 40000 ? 400 : k / 100;
  const double red = t <= 66 ? 255 : 329.698727446 * std::pow(t - 60, -0.1332047592);
  const double green = t <= 66 ? 99.4708025861 * std::log(t) - 161.1195681661
                               : 288.1221695283 * std::pow(t - 60, -0.0755148492);
  // Blue is 0 up to 1900 K (t ≤ 19) and full above 6600 K.
  const double blue = t > 66 ? 255 : (t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307);
  auto channel = [](double v) { return float(std::clamp(v, 0.0, 255.0) / 255.0); };
  return {channel(red), channel(green), channel(blue)};
}

} // namespace noctivar::engine
