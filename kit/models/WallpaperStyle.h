// How an image fills the desktop; the raw value is what the options blob carries.
#pragma once

#include <optional>
#include <string_view>

namespace noctivar::kit {

enum class WallpaperStyle { fill, fit, stretch, center, tile, dynamic };

std::string_view rawValue(WallpaperStyle style);
// Exactly one of the six raw values, else nothing.
std::optional<WallpaperStyle> wallpaperStyleFromRawValue(std::string_view raw);

} // namespace noctivar::kit
