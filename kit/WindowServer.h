// What the kit reads from the window server: its managed display spaces (one dictionary per display
// with "Display Identifier", "Spaces" and "Current Space") and its stored display sets (the
// "DisplaySets" preference value), and Mission Control's Spaces configuration. Any of them may have
// any shape; readers check what they use.
#pragma once

#include <optional>

#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class WindowServer {
public:
  virtual ~WindowServer() = default;
  virtual platform::PlistValue copyManagedDisplaySpaces() = 0;
  // Nothing when there is no such value.
  virtual std::optional<platform::PlistValue> copyDisplaySets() = 0;
  // The Spaces preferences' "SpacesDisplayConfiguration"; nothing when there is none.
  virtual std::optional<platform::PlistValue> copySpacesConfiguration() = 0;
};

} // namespace noctivar::kit
