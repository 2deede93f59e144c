// Wallpaper and extension-provider operations of the kit; setters throw MossplateError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/models/Screen.h"
#include "kit/models/WallpaperExtensionSlot.h"
#include "kit/models/WallpaperInfo.h"
#include "kit/models/WallpaperOptions.h"
#include "platform/plist/PlistValue.h"
#include "platform/url/Url.h"

namespace noctivar::kit {

// Every member is pure virtual, so an implementation such as WallpaperManager must override all
// ten operations.
class WallpaperManaging {
public:
  // Virtual so that deleting an implementation through a WallpaperManaging pointer runs the
  // implementation's own destructor.
  virtual ~WallpaperManaging() = default;

  // The screen is passed by pointer so callers can pass null; WallpaperManager treats a screen
  // without a display UUID the same as null.
  virtual void setWallpaper(const platform::Url& imageURL, const Screen* screen, const WallpaperOptions& options) = 0;
  virtual std::optional<WallpaperInfo> getCurrentWallpaper(const Screen* screen) = 0;
  // A Space is named here by its UUID string, and by its numeric ID in the next method.
  virtual void setWallpaperForSpace(const platform::Url& imageURL, const std::string& spaceUUID, const Screen* screen,
                                    const WallpaperOptions& options) = 0;
  virtual void setWallpaperForSpaceID(const platform::Url& imageURL, std::int64_t spaceID, const Screen* screen,
                                      const WallpaperOptions& options) = 0;
  virtual void setWallpaperEverywhere(const platform::Url& imageURL, const WallpaperOptions& options) = 0;
  virtual void setWallpaperForDisplay(const platform::Url& imageURL, std::int64_t displayNumber,
                                      const WallpaperOptions& options) = 0;
  // Picks the display and the Space by number rather than by UUID; WallpaperManager reports a
  // display number with no monitor entry as displayNotFound.
  virtual void setWallpaperForDisplaySpace(const platform::Url& imageURL, std::int64_t displayNumber,
                                           std::int64_t spaceNumber, const WallpaperOptions& options) = 0;
  // Writes the configuration bytes and the optional option values into the slots that slot
  // selects; skipRestart leaves out the agent restart and the read-back check.
  virtual void setWallpaperExtension(const std::string& bundleID, const platform::Bytes& configuration,
                                     WallpaperExtensionSlot slot,
                                     const std::optional<platform::PlistDictionary>& optionValues,
                                     bool skipRestart) = 0;
  // Read-only counterparts of setWallpaperExtension, one for each kind of slot; an empty result
  // means no provider bundle ID was found.
  virtual std::optional<std::string> getCurrentWallpaperExtension(const Screen* screen) = 0;
  virtual std::optional<std::string> getCurrentScreensaverExtension(const Screen* screen) = 0;
};

} // namespace noctivar::kit
