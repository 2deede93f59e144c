// What the kit needs of a screen: its device description (with "NSScreenNumber"), its frame and
// its localized name.
#pragma once

#include <string>

#include "platform/values/Geometry.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

struct Screen {
  platform::PlistDictionary deviceDescription;
  platform::Rect frame;
  std::string localizedName;
};

} // namespace noctivar::kit
