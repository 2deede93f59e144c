// The kit's wallpaper manager: makes an app extension the wallpaper and/or screen-saver provider in
// the wallpaper store and tells which extension provides each; sets and reads desktop pictures per
// target. A screen is keyed by its display UUID everywhere; a screen without one counts as none.
#pragma once

#include <optional>
#include <string>

#include "kit/PlistManager.h"
#include "kit/ScreensaverManager.h"
#include "kit/WallpaperManaging.h"
#include "kit/models/Screen.h"
#include "kit/models/ScreenIdentifier.h"
#include "kit/models/WallpaperInfo.h"
#include "kit/models/WallpaperOptions.h"
#include "kit/models/WallpaperExtensionSlot.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class WallpaperManager : public WallpaperManaging {
public:
  // The shared plist manager and a screen-saver manager of its own.
  WallpaperManager();
  explicit WallpaperManager(const PlistManager& plistManager);

  // Installs the extension in the chosen slots of "AllSpacesAndDisplays", "SystemDefault" and every
  // Space's "Default". Unless `skipRestart`, restarts the agent, waits 3 s and reads the slots back;
  // when they do not name the extension the store is put back to the bytes this write replaced, the
  // agent restarted again, and invalidConfiguration("Wallpaper extension '...' did not apply after
  // WallpaperAgent restart") thrown.
  void setWallpaperExtension(const std::string& bundleID, const platform::Bytes& configuration,
                             WallpaperExtensionSlot slot, const std::optional<platform::PlistDictionary>& optionValues,
                             bool skipRestart) override;
  std::optional<std::string> getCurrentWallpaperExtension(const Screen* screen) override;
  std::optional<std::string> getCurrentScreensaverExtension(const Screen* screen) override;

  // Pictures. Each setter checks that the picture exists first, writes the store and restarts the
  // agent (no wait, no verification).
  void setWallpaper(const platform::Url& imageURL, const Screen* screen, const WallpaperOptions& options) override;
  std::optional<WallpaperInfo> getCurrentWallpaper(const Screen* screen) override;
  void setWallpaperForSpace(const platform::Url& imageURL, const std::string& spaceUUID, const Screen* screen,
                            const WallpaperOptions& options) override;
  void setWallpaperForSpaceID(const platform::Url& imageURL, std::int64_t spaceID, const Screen* screen,
                              const WallpaperOptions& options) override;
  // "No displays found" when the native Space tree has no display (also when it has no list).
  void setWallpaperEverywhere(const platform::Url& imageURL, const WallpaperOptions& options) override;
  void setWallpaperForDisplay(const platform::Url& imageURL, std::int64_t displayNumber,
                              const WallpaperOptions& options) override;
  void setWallpaperForDisplaySpace(const platform::Url& imageURL, std::int64_t displayNumber, std::int64_t spaceNumber,
                                   const WallpaperOptions& options) override;

  // Store layout helpers.
  static platform::PlistDictionary createDesktopConfiguration(const platform::Bytes& configuration,
                                                              const platform::Bytes& options);
  platform::PlistDictionary makeExtensionSlotConfiguration(const std::string& provider,
                                                           const platform::Bytes& configuration,
                                                           const std::optional<platform::PlistDictionary>& optionValues) const;
  static platform::PlistDictionary defaultDesktopOptionValues();
  static platform::PlistDictionary defaultBackgroundColor();
  static std::optional<std::string> providerOfSlot(const platform::PlistDictionary* slot);
  static std::optional<std::string> providerInSection(const platform::PlistDictionary* section, std::string_view slotKey);
  static platform::PlistDictionary applyExtensionSlots(platform::PlistDictionary store,
                                                       const std::optional<platform::PlistDictionary>& desktop,
                                                       const std::optional<platform::PlistDictionary>& idle);
  static platform::PlistDictionary filterValidDisplayKeys(const platform::PlistDictionary& displays);

  ScreensaverManager& screensaverManager() { return screensaverManager_; }

private:
  std::optional<std::string> currentExtensionProvider(std::string_view slotKey) const;
  std::optional<WallpaperInfo> getWallpaperForSpaceUUID(const std::string& uuid,
                                                        const std::optional<ScreenIdentifier>& screenID,
                                                        const std::optional<std::string>& displayKey) const;
  // One write for one monitor entry of the native tree (null: displayNotFound(displayNumber)).
  void setWallpaperForMonitor(const platform::Url& imageURL, const platform::PlistDictionary* monitor,
                              std::int64_t displayNumber, const WallpaperOptions& options);
  void requirePicture(const platform::Url& imageURL) const;
  platform::PlistDictionary readStore(const std::string& path) const;
  void writeAndRestart(const platform::PlistDictionary& store, const std::string& path) const;
  std::optional<std::string> displayKeyOf(const Screen* screen);

  const PlistManager& plistManager_;
  ScreensaverManager screensaverManager_;
};

} // namespace noctivar::kit
