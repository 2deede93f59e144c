// The shared settings record that the app writes and the extension reads ("settings.json").
#pragma once

#include "engine/DisplayMode.h"
#include "engine/SceneDescriptor.h"
#include "engine/SceneSettings.h"
#include "engine/SettingValue.h"

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace noctivar::engine {

using SceneValues = std::map<std::string, std::map<std::string, SettingValue>>;

struct AppSettings {
  int64_t version = 1;
  std::string selectedSceneID = "pipes";
  bool shuffle = false;
  std::vector<std::string> enabledSceneIDs;
  DisplayMode displayMode = DisplayMode::independent;
  int64_t frameRateCap = 60;
  bool wallpaperPaused = false;
  SceneValues sceneValues;

  // True when a field that decides which scenes run, and how, differs (not version, cap or pause).
  bool affectsScenes(const AppSettings& other) const;
  // The scene's stored values resolved against its schema.
  SceneSettings settings(const SceneDescriptor& descriptor) const;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Every field under its own name. Decoding is lenient (missing or null members keep their default,
// an unknown display mode or a bad scene-value map falls back) and throws DecodingError otherwise.
void to_json(nlohmann::json& j, const AppSettings& s);
void from_json(const nlohmann::json& j, AppSettings& s);

} // namespace noctivar::engine
