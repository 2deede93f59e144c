// The Spaces preferences ("com.apple.spaces", "SpacesDisplayConfiguration", through the kit
// environment's window server) as Mission Control Space records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/models/MissionControlSpace.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class SpacesManager {
public:
  static SpacesManager& shared();

  std::vector<MissionControlSpace> getMissionControlSpaces() const;
  std::optional<MissionControlSpace> getSpaceByID(std::int64_t spaceID) const;

  std::optional<platform::PlistDictionary> readSpacesPreferences() const;
  static std::vector<MissionControlSpace> parseSpacesConfiguration(const platform::PlistDictionary& configuration);
};

} // namespace noctivar::kit
