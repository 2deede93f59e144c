// Options of an image wallpaper, with a preset per style.
#pragma once

#include "kit/models/WallpaperStyle.h"

namespace noctivar::kit {

struct WallpaperOptions {
  WallpaperStyle style = WallpaperStyle::fill;

  // `defaultOptions` is the "default" preset (fill); `default` itself is a C++ keyword.
  static const WallpaperOptions defaultOptions, fill, fit, stretch, center, tile, dynamic;

  friend bool operator==(const WallpaperOptions&, const WallpaperOptions&) = default;
};

inline constexpr WallpaperOptions WallpaperOptions::defaultOptions{WallpaperStyle::fill};
inline constexpr WallpaperOptions WallpaperOptions::fill{WallpaperStyle::fill};
inline constexpr WallpaperOptions WallpaperOptions::fit{WallpaperStyle::fit};
inline constexpr WallpaperOptions WallpaperOptions::stretch{WallpaperStyle::stretch};
inline constexpr WallpaperOptions WallpaperOptions::center{WallpaperStyle::center};
inline constexpr WallpaperOptions WallpaperOptions::tile{WallpaperStyle::tile};
inline constexpr WallpaperOptions WallpaperOptions::dynamic{WallpaperStyle::dynamic};

} // namespace noctivar::kit
