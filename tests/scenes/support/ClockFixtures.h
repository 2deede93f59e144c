// What the canvas clocks' tests share: a fake clock standing at a local time, a whole turn in
// radians for hand angles, and a pixel's brightness for shadows.
#pragma once

#include "platform/clock/FakeClock.h"

#include <cstdint>
#include <memory>
#include <numbers>

namespace noctivar::scenes::scenetest {

constexpr double kTurn = 2 * std::numbers::pi;

inline std::unique_ptr<platform::FakeClock> clockAt(int h, int m, int s, int64_t ns = 0) {
  auto clock = std::make_unique<platform::FakeClock>();
  clock->setLocalTime({h, m, s, ns});
  return clock;
}

// The sum of the red, green and blue bytes of an 0xAARRGGBB pixel.
inline int brightness(uint32_t argb) { return int((argb >> 16) & 0xFF) + int((argb >> 8) & 0xFF) + int(argb & 0xFF); }

} // namespace noctivar::scenes::scenetest
