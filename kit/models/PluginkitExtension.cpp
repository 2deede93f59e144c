/*
 * Converts a registered extension to and from JSON and hashes it. All four fields are required
 * when reading. The path is written as its absolute URL text and must parse back, else decodeUrl
 * throws.
 */
#include "kit/models/PluginkitExtension.h"

#include "kit/models/ModelCoding.h"

namespace noctivar::kit {

void to_json(nlohmann::json& j, const PluginkitExtension& v) {
  j = nlohmann::json{{"bundleIdentifier", v.bundleIdentifier},
                     {"version", v.version},
                     {"uuid", v.uuid},
                     {"path", coding::encodeUrl(v.path)}};
}

PluginkitExtension pluginkitExtensionFromJson(const nlohmann::json& j) {
  return PluginkitExtension{j.at("bundleIdentifier").get<std::string>(), j.at("version").get<std::string>(),
                            j.at("uuid").get<std::string>(), coding::decodeUrl(j.at("path"))};
}

} // namespace noctivar::kit

// Mixes the same four fields that operator== compares, so equal extensions hash alike.
std::size_t std::hash<noctivar::kit::PluginkitExtension>::operator()(
    const noctivar::kit::PluginkitExtension& e) const noexcept {
  std::size_t h = 0;
  for (const std::string* s : {&e.bundleIdentifier, &e.version, &e.uuid, &e.path.absoluteString()})
    h = h * 1000003u ^ std::hash<std::string>{}(*s);
  return h;
}
