/*
 * Builds a screen's identifier from its device description and codes it as {"displayID": n}.
 */
#include "kit/models/ScreenIdentifier.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace noctivar::kit {

std::optional<ScreenIdentifier> ScreenIdentifier::from(const Screen& screen) {
  const auto* number = screen.deviceDescription.get<std::int64_t>("NSScreenNumber");
  // Checking the range before the cast stops wrapping: -1 would otherwise become 4294967295, and
  // 4294967296 would become 0.
  if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return ScreenIdentifier{static_cast<std::uint32_t>(*number)};
}

void to_json(nlohmann::json& j, const ScreenIdentifier& v) { j = nlohmann::json{{"displayID", v.displayID}}; }

void from_json(const nlohmann::json& j, ScreenIdentifier& v) { v.displayID = j.at("displayID").get<std::uint32_t>(); }

} // namespace noctivar::kit
