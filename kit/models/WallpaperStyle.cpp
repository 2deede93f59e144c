/*
 * Maps each wallpaper style to the raw text stored for it and back. The reverse lookup tries the
 * six styles in order against rawValue, so the two functions stay consistent only while each new
 * style gets a case here and an entry in the lookup's list.
 */
#include "kit/models/WallpaperStyle.h"

namespace noctivar::kit {

std::string_view rawValue(WallpaperStyle style) {
  switch (style) {
  case WallpaperStyle::fill: return "fill";
  case WallpaperStyle::fit: return "fit";
  case WallpaperStyle::stretch: return "stretch";
  case WallpaperStyle::center: return "center";
  case WallpaperStyle::tile: return "tile";
  case WallpaperStyle::dynamic: return "dynamic";
  }
  // Reached only for a value outside the enumerators.
  return "fill";
}

// The comparison is exact: "Fill" gives nothing.
std::optional<WallpaperStyle> wallpaperStyleFromRawValue(std::string_view raw) {
  for (WallpaperStyle s : {WallpaperStyle::fill, WallpaperStyle::fit, WallpaperStyle::stretch, WallpaperStyle::center,
                           WallpaperStyle::tile, WallpaperStyle::dynamic})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

} // namespace noctivar::kit
