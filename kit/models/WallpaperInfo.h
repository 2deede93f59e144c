// The current desktop picture of a screen.
#pragma once

#include <optional>
#include <string>

#include "kit/models/ScreenIdentifier.h"
#include "kit/models/WallpaperStyle.h"
#include "platform/url/Url.h"

namespace noctivar::kit {

// A value record; the defaulted == compares the URL, style, screen and Space.
struct WallpaperInfo {
  platform::Url imageURL;
  WallpaperStyle style = WallpaperStyle::fill;
  std::optional<ScreenIdentifier> screen;
  std::optional<std::string> spaceUUID;

  // The URL's path, for a file URL the image's location on disk.
  std::string imagePath() const { return imageURL.path(); }
  // The last path component, so the file name including its extension.
  std::string imageName() const { return imageURL.lastPathComponent(); }

  friend bool operator==(const WallpaperInfo&, const WallpaperInfo&) = default;
};

} // namespace noctivar::kit
