// The kit-internal Space and display queries. The facade reaches them only when its screen-saver
// manager also implements this interface.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/models/DisplayInfo.h"
#include "kit/models/SpaceInfo.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class SpaceManaging {
public:
  virtual ~SpaceManaging() = default;

  virtual std::optional<SpaceInfo> getActiveSpace() = 0;
  virtual std::optional<SpaceInfo> getSpaceByID(std::int64_t spaceID) = 0;
  virtual std::vector<DisplayInfo> listDisplays() = 0;
  virtual platform::PlistDictionary getNativeSpaceTree() = 0;
};

} // namespace noctivar::kit
