// A scene's identity and settings schema.
#pragma once

#include "engine/SettingSpec.h"

#include <string>
#include <vector>

namespace noctivar::engine {

struct SceneDescriptor {
  std::string id;      // "pipes", "paddle-ball": the key in AppSettings and the catalogue
  std::string name;    // display name
  std::string author;  // "NOCTIVAR"
  std::string version; // "1.0"
  std::string summary; // one sentence
  std::vector<SettingSpec> settings; // playbackSpeedSpec() first, then the scene's own
  double thumbnailWarmup = 0;        // seconds of simulated time before a still image is taken
};

} // namespace noctivar::engine
