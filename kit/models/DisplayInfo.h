// A display, connected or remembered from an earlier configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Geometry.h"
#include "kit/models/Rect.h"

namespace noctivar::kit {

struct DisplayInfo {
  std::string uuid;
  std::optional<std::uint32_t> displayID;
  std::optional<Rect> frame;
  bool isMain = false;
  bool isConnected = false;
  std::optional<engine::Size> resolution;
  std::optional<std::int64_t> refreshRate;
  std::optional<std::int64_t> scale;
  std::optional<std::int64_t> configVersion;
  std::optional<std::string> displayName;

  // The first 8 characters of the UUID followed by "...".
  std::string shortUUID() const;
  // "2560x1440 @ 60Hz @ 2x", the frame's size, or "Unknown resolution".
  std::string displayDescription() const;
  std::string friendlyName() const;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

void to_json(nlohmann::json& j, const DisplayInfo& v);
void from_json(const nlohmann::json& j, DisplayInfo& v);

} // namespace noctivar::kit
