/*
 * Codes a screen's active screen saver as JSON. name and identifier are always present; modulePath
 * and screen are written only when set, the screen as a nested {"displayID": n} object through
 * ScreenIdentifier's coding.
 */
#include "kit/models/ScreensaverInfo.h"

#include "kit/models/ModelCoding.h"

namespace noctivar::kit {

void to_json(nlohmann::json& j, const ScreensaverInfo& v) {
  j = nlohmann::json{{"name", v.name}, {"identifier", v.identifier}};
  coding::putOptional(j, "modulePath", v.modulePath);
  coding::putOptional(j, "screen", v.screen);
}

void from_json(const nlohmann::json& j, ScreensaverInfo& v) {
  v.name = j.at("name").get<std::string>();
  v.identifier = j.at("identifier").get<std::string>();
  v.modulePath = coding::getOptional<std::string>(j, "modulePath");
  v.screen = coding::getOptional<ScreenIdentifier>(j, "screen");
}

} // namespace noctivar::kit
