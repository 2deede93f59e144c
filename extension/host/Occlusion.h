// How much of a display other windows cover, sampled on a grid.
#pragma once

#include "platform/screens/Screens.h"

#include <cstdint>

namespace noctivar::extension {

class Occlusion {
public:
  // The fraction (0...1) of grid x grid sample points of the display that lie inside a normal
  // (layer 0) window that is more than half opaque and overlaps the display by more than one point
  // each way. Anything missing or malformed counts as not covered. A grid below 1 gives 0.
  static double coverage(platform::Screens& screens, uint32_t displayID, int64_t grid);
};

} // namespace noctivar::extension
