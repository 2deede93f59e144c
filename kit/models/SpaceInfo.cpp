/*
 * Answers membership of a display in a Space and codes a Space as JSON. to_json and from_json
 * mirror each other: the optional fields are left out when absent, while uuid, displayUUIDs and
 * both flags are required on reading.
 */
#include "kit/models/SpaceInfo.h"

#include <algorithm>

#include "kit/models/ModelCoding.h"

namespace noctivar::kit {

bool SpaceInfo::contains(std::string_view displayUUID) const {
  // A linear search with an exact, case-sensitive string comparison.
  return std::find(displayUUIDs.begin(), displayUUIDs.end(), displayUUID) != displayUUIDs.end();
}

void to_json(nlohmann::json& j, const SpaceInfo& v) {
  j = nlohmann::json{{"uuid", v.uuid}, {"displayUUIDs", v.displayUUIDs}};
  coding::putOptional(j, "name", v.name);
  coding::putOptional(j, "spaceID", v.spaceID);
  coding::putOptional(j, "displayIdentifier", v.displayIdentifier);
  // Both flags are always written, since from_json reads them with at() and throws without them.
  j["isCurrent"] = v.isCurrent;
  j["isHistorical"] = v.isHistorical;
}

void from_json(const nlohmann::json& j, SpaceInfo& v) {
  v.uuid = j.at("uuid").get<std::string>();
  v.displayUUIDs = j.at("displayUUIDs").get<std::vector<std::string>>();
  v.name = coding::getOptional<std::string>(j, "name");
  v.spaceID = coding::getOptional<std::int64_t>(j, "spaceID");
  v.displayIdentifier = coding::getOptional<std::string>(j, "displayIdentifier");
  v.isCurrent = j.at("isCurrent").get<bool>();
  v.isHistorical = j.at("isHistorical").get<bool>();
}

} // namespace noctivar::kit
