/*
 * Compares, resolves and converts AppSettings to and from JSON. to_json writes every field, with
 * scene values nested by scene id and then by key. from_json fills a default record, overwrites
 * each member that is present, and assigns it to the target only at the end, so a throw leaves the
 * target as it was. Faults inside sceneValues never escape: that map is emptied instead.
 */
#include "engine/AppSettings.h"

#include "engine/JsonRead.h"

#include <nlohmann/json.hpp>

namespace noctivar::engine {

// Only the selected scene, shuffle, the enabled ids, the display mode and the scene values count,
// so a change to version, frameRateCap or wallpaperPaused alone returns false.
bool AppSettings::affectsScenes(const AppSettings& other) const {
  return selectedSceneID != other.selectedSceneID || shuffle != other.shuffle ||
         enabledSceneIDs != other.enabledSceneIDs || displayMode != other.displayMode ||
         sceneValues != other.sceneValues;
}

// A scene with no entry in sceneValues is resolved against the empty static map rather than
// failing.
SceneSettings AppSettings::settings(const SceneDescriptor& descriptor) const {
  auto it = sceneValues.find(descriptor.id);
  static const std::map<std::string, SettingValue> none;
  return SceneSettings(descriptor.settings, it == sceneValues.end() ? none : it->second);
}

void to_json(nlohmann::json& j, const AppSettings& s) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [sceneID, byKey] : s.sceneValues) {
    nlohmann::json scene = nlohmann::json::object();
    for (const auto& [key, value] : byKey) scene[key] = value;
    values[sceneID] = std::move(scene);
  }
  j = nlohmann::json{{"version", s.version},
                     {"selectedSceneID", s.selectedSceneID},
                     {"shuffle", s.shuffle},
                     {"enabledSceneIDs", s.enabledSceneIDs},
                     {"displayMode", std::string(rawValue(s.displayMode))},
                     {"frameRateCap", s.frameRateCap},
                     {"wallpaperPaused", s.wallpaperPaused},
                     {"sceneValues", std::move(values)}};
}

namespace {

// Each scene's entry must itself be an object, and each value goes through get<SettingValue>; any
// throw here reaches from_json, which drops the whole map.
SceneValues decodeSceneValues(const nlohmann::json& j) {
  json_read::requireObject(j, "sceneValues");
  SceneValues out;
  for (const auto& [sceneID, byKey] : j.items()) {
    json_read::requireObject(byKey, sceneID);
    auto& scene = out[sceneID];
    for (const auto& [key, value] : byKey.items()) scene[key] = value.get<SettingValue>();
  }
  return out;
}

} // namespace

void from_json(const nlohmann::json& j, AppSettings& s) {
  using namespace json_read;
  requireObject(j, "AppSettings");
  // Decoding into a fresh record keeps the defaults for absent members and leaves s unchanged if
  // any member below throws.
  AppSettings r;
  if (auto* m = optionalMember(j, "version")) r.version = asInt64(*m);
  if (auto* m = optionalMember(j, "selectedSceneID")) r.selectedSceneID = asString(*m);
  if (auto* m = optionalMember(j, "shuffle")) r.shuffle = asBool(*m);
  if (auto* m = optionalMember(j, "enabledSceneIDs")) {
    if (!m->is_array()) mismatch("Array<String>", *m);
    for (const auto& id : *m) r.enabledSceneIDs.push_back(asString(id));
  }
  if (auto* m = optionalMember(j, "displayMode")) {
    // A displayMode that is not a string is ignored, and an unrecognised string becomes
    // independent instead of an error.
    if (m->is_string()) r.displayMode = displayModeFromRaw(m->get<std::string>()).value_or(DisplayMode::independent);
  }
  if (auto* m = optionalMember(j, "frameRateCap")) r.frameRateCap = asInt64(*m);
  if (auto* m = optionalMember(j, "wallpaperPaused")) r.wallpaperPaused = asBool(*m);
  if (auto* m = optionalMember(j, "sceneValues")) {
    // Any fault in the map costs the whole map, never the other fields.
    try {
      r.sceneValues = decodeSceneValues(*m);
    } catch (const DecodingError&) {
      r.sceneValues.clear();
    } catch (const nlohmann::json::exception&) {
      r.sceneValues.clear();
    }
  }
  s = std::move(r);
}

} // namespace noctivar::engine
