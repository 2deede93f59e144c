// One extension registered with the system's extension registry.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/url/Url.h"

namespace noctivar::kit {

struct PluginkitExtension {
  std::string bundleIdentifier;
  std::string version;
  std::string uuid;
  platform::Url path;

  // The bundle's file name without its extension.
  std::string displayName() const { return path.lastPathComponentDeletingExtension(); }
  // Whether the bundle lies under "/System/".
  bool isSystem() const { return path.path().rfind("/System/", 0) == 0; }

  friend bool operator==(const PluginkitExtension&, const PluginkitExtension&) = default;
};

void to_json(nlohmann::json& j, const PluginkitExtension& v);
PluginkitExtension pluginkitExtensionFromJson(const nlohmann::json& j);

} // namespace noctivar::kit

template <> struct std::hash<noctivar::kit::PluginkitExtension> {
  std::size_t operator()(const noctivar::kit::PluginkitExtension& e) const noexcept;
};
