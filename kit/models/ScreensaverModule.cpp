/*
 * Codes an installed screen-saver module as JSON. Both URLs are written as absolute text, and the
 * type is written as its raw value. Reading throws on a missing required key, an unparsable URL or
 * an unknown type string.
 */
#include "kit/models/ScreensaverModule.h"

#include "kit/models/ModelCoding.h"

namespace noctivar::kit {

void to_json(nlohmann::json& j, const ScreensaverModule& v) {
  j = nlohmann::json{{"name", v.name},   {"identifier", v.identifier},
                     {"path", coding::encodeUrl(v.path)}, {"type", v.type},
                     {"isSystem", v.isSystem}};
  if (v.thumbnail) j["thumbnail"] = coding::encodeUrl(*v.thumbnail);
}

ScreensaverModule moduleFromJson(const nlohmann::json& j) {
  std::optional<platform::Url> thumbnail;
  if (auto it = j.find("thumbnail"); it != j.end() && !it->is_null()) thumbnail = coding::decodeUrl(*it);
  // The braces follow the struct's field order, and a missing or null thumbnail stays empty.
  return ScreensaverModule{j.at("name").get<std::string>(), j.at("identifier").get<std::string>(),
                           coding::decodeUrl(j.at("path")), j.at("type").get<ScreensaverType>(),
                           j.at("isSystem").get<bool>(), thumbnail};
}

} // namespace noctivar::kit
