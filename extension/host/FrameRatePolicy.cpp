/*
 * Clamps in a fixed order: pause checks first, then a floor of 1, the energy limit, and the mode
 * limit. For example, a cap of 240 on battery ends at 30.
 */
#include "extension/host/FrameRatePolicy.h"

#include <algorithm>

namespace noctivar::extension {

int64_t FrameRatePolicy::fps(const Inputs& in) {
  if (in.suspended) return 0;
  if (in.mode == Mode::desktop && (in.occluded || in.wallpaperPaused)) return 0;
  int64_t rate = std::max<int64_t>(in.cap, 1);
  int64_t limit = (in.onBattery || in.lowPowerMode || in.thermalSerious) ? 30 : 120;
  rate = std::min(rate, limit);
  if (in.mode == Mode::preview || in.mode == Mode::desktop) rate = std::min<int64_t>(rate, 30);
  return rate;
}

} // namespace noctivar::extension
