// What screen saver is active for a screen.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/ScreenIdentifier.h"

namespace noctivar::kit {

// A plain value record; the defaulted == compares all four fields.
struct ScreensaverInfo {
  std::string name;
  std::string identifier;
  // Left out of the JSON when absent, and absent when the key is missing or null.
  std::optional<std::string> modulePath;
  // Read through ScreenIdentifier's from_json when present.
  std::optional<ScreenIdentifier> screen;

  friend bool operator==(const ScreensaverInfo&, const ScreensaverInfo&) = default;
};

void to_json(nlohmann::json& j, const ScreensaverInfo& v);
void from_json(const nlohmann::json& j, ScreensaverInfo& v);

} // namespace noctivar::kit
