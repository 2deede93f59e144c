// The kinds of screen-saver module and the texts derived from each.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace noctivar::kit {

enum class ScreensaverType { traditional, appExtension, sequoiaVideo, builtInMac, defaultScreen };

inline constexpr std::array<ScreensaverType, 5> allScreensaverTypes = {
    ScreensaverType::traditional, ScreensaverType::appExtension, ScreensaverType::sequoiaVideo,
    ScreensaverType::builtInMac, ScreensaverType::defaultScreen};

std::string_view rawValue(ScreensaverType type);
std::string_view fileExtension(ScreensaverType type);
// The wallpaper store's provider name for the type.
std::string_view providerIdentifier(ScreensaverType type);
std::string_view displayName(ScreensaverType type);
// Exactly one of the five raw values (case-sensitive), else nothing.
std::optional<ScreensaverType> screensaverTypeFromRawValue(std::string_view raw);
// The first type whose file extension equals the lower-cased extension, else `traditional`.
// An empty extension therefore gives `sequoiaVideo`.
ScreensaverType screensaverTypeForFileExtension(std::string_view extension);

void to_json(nlohmann::json& j, ScreensaverType type);
void from_json(const nlohmann::json& j, ScreensaverType& type);

} // namespace noctivar::kit
