// One display from the window server's stored display sets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/values/Geometry.h"

namespace noctivar::kit {

struct WindowServerDisplayConfig {
  std::string uuid;
  platform::Size resolution;
  std::int64_t refreshRate = 0;
  std::int64_t scale = 0;
  std::int64_t configVersion = 0;
  bool isInCurrentConfig = false;

  friend bool operator==(const WindowServerDisplayConfig&, const WindowServerDisplayConfig&) = default;
};

} // namespace noctivar::kit
