// Where a window is shown: size in points, backing scale and the display, when named.
#pragma once

#include "platform/values/Geometry.h"

#include <cstdint>
#include <optional>

namespace noctivar::extension {

struct Destination {
  platform::Size size;
  double scaleFactor = 1;
  std::optional<uint32_t> displayID;

  // A copy with a usable size and scale: the size becomes 2560 x 1440 when either side is not
  // finite or outside [1, 32768] (both sides together); the scale becomes 2 when not finite or
  // outside [1, 4]. Bounds are inclusive; the display id is kept.
  Destination sanitized() const;

  friend bool operator==(const Destination&, const Destination&) = default;
};

} // namespace noctivar::extension
