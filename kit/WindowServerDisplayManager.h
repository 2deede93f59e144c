// The window server's stored display sets: every display it has configured, with its last mode.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/models/WindowServerDisplayConfig.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class WindowServerDisplayManager {
public:
  static WindowServerDisplayManager& shared();

  std::vector<WindowServerDisplayConfig> getWindowServerDisplays() const;
  std::set<std::string> getAllKnownDisplayUUIDs() const;

  std::optional<platform::PlistDictionary> readWindowServerPreferences() const;
  static std::vector<WindowServerDisplayConfig> parseDisplayConfigurations(const platform::PlistDictionary& displaySets);
};

} // namespace noctivar::kit
