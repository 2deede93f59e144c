// A Space (virtual desktop) and the displays it spans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace noctivar::kit {

// A value record; the defaulted == compares every field, including the order of displayUUIDs.
struct SpaceInfo {
  std::string uuid;
  // Duplicates are not removed, and each one counts in displayCount.
  std::vector<std::string> displayUUIDs;
  std::optional<std::string> name;
  std::optional<std::int64_t> spaceID;
  std::optional<std::string> displayIdentifier;
  bool isCurrent = false;
  // Stored as given, unlike MissionControlSpace, which computes it from its collapsed and
  // auto-created flags.
  bool isHistorical = false;

  // Returns the vector's size converted to a signed 64-bit integer.
  std::int64_t displayCount() const { return static_cast<std::int64_t>(displayUUIDs.size()); }
  bool contains(std::string_view displayUUID) const;

  friend bool operator==(const SpaceInfo&, const SpaceInfo&) = default;
};

void to_json(nlohmann::json& j, const SpaceInfo& v);
void from_json(const nlohmann::json& j, SpaceInfo& v);

} // namespace noctivar::kit
