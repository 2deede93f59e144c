// A display, connected or remembered from an earlier configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/values/Geometry.h"
#include "platform/values/Geometry.h"

namespace noctivar::kit {

struct DisplayInfo {
  std::string uuid;
  std::optional<std::uint32_t> displayID;
  std::optional<platform::Rect> frame;
  bool isMain = false;
  bool isConnected = false;
  std::optional<platform::Size> resolution;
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
