// The kit's wallpaper manager: makes an app extension the wallpaper and/or screen-saver provider in
// the wallpaper store and tells which extension provides each.
#pragma once

#include <optional>
#include <string>

#include "kit/PlistManager.h"
#include "kit/ScreensaverManager.h"
#include "kit/models/Screen.h"
#include "kit/models/WallpaperExtensionSlot.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class WallpaperManager {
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
                             bool skipRestart);
  std::optional<std::string> getCurrentWallpaperExtension(const Screen* screen);
  std::optional<std::string> getCurrentScreensaverExtension(const Screen* screen);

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

  const ScreensaverManager& screensaverManager() const { return screensaverManager_; }

private:
  std::optional<std::string> currentExtensionProvider(std::string_view slotKey) const;

  const PlistManager& plistManager_;
  ScreensaverManager screensaverManager_;
};

} // namespace noctivar::kit
