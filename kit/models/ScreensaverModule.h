// An installed screen-saver module.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/ScreensaverType.h"
#include "platform/url/Url.h"

namespace noctivar::kit {

// Aggregate record; moduleFromJson relies on the fields keeping this order.
struct ScreensaverModule {
  std::string name;
  std::string identifier;
  platform::Url path;
  // Written to JSON as its raw value, for example "saver".
  ScreensaverType type = ScreensaverType::traditional;
  bool isSystem = false;
  // Optional; to_json writes it only when set.
  std::optional<platform::Url> thumbnail;

  friend bool operator==(const ScreensaverModule&, const ScreensaverModule&) = default;
};

void to_json(nlohmann::json& j, const ScreensaverModule& v);
ScreensaverModule moduleFromJson(const nlohmann::json& j);

} // namespace noctivar::kit
