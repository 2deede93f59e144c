// One Space as the Spaces preferences list it.
#pragma once

#include <cstdint>
#include <string>

namespace noctivar::kit {

struct MissionControlSpace {
  std::int64_t spaceID = 0;
  std::string uuid;
  std::string displayIdentifier;
  bool isCurrent = false;
  bool isCollapsed = false;
  bool isAutoCreated = false;

  bool isHistorical() const { return isCollapsed || isAutoCreated; }

  friend bool operator==(const MissionControlSpace&, const MissionControlSpace&) = default;
};

} // namespace noctivar::kit
