// What the kit needs of a screen: its device description (with "NSScreenNumber") and its frame.
#pragma once

#include "kit/models/Rect.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

struct Screen {
  platform::PlistDictionary deviceDescription;
  Rect frame;
};

} // namespace noctivar::kit
