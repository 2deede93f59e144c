// A display as the window system numbers it.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/Screen.h"

namespace noctivar::kit {

struct ScreenIdentifier {
  std::uint32_t displayID = 0;

  // The screen's "NSScreenNumber" when it is an unsigned 32-bit number, else nothing.
  static std::optional<ScreenIdentifier> from(const Screen& screen);

  friend bool operator==(const ScreenIdentifier&, const ScreenIdentifier&) = default;
};

void to_json(nlohmann::json& j, const ScreenIdentifier& v);
void from_json(const nlohmann::json& j, ScreenIdentifier& v);

} // namespace noctivar::kit
