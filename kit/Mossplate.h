// The kit's one entry: reads and changes the system's screen saver and wallpaper by forwarding to
// its two managers; backup information and restore work on the wallpaper store file directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/ScreensaverManaging.h"
#include "kit/SpaceManaging.h"
#include "kit/WallpaperManaging.h"

namespace noctivar::kit {

struct BackupInfo {
  bool exists = false;
  std::optional<std::chrono::system_clock::time_point> date;
  std::optional<std::int64_t> size;
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};

class Mossplate {
public:
  // The real managers: a ScreensaverManager, and a WallpaperManager with a screen-saver manager of
  // its own. Does no I/O.
  Mossplate();
  Mossplate(std::unique_ptr<ScreensaverManaging> screensaverManager, std::unique_ptr<WallpaperManaging> wallpaperManager);

  ScreensaverManaging& screensaverManager() const { return *screensaverManager_; }
  WallpaperManaging& wallpaperManager() const { return *wallpaperManager_; }

  std::vector<ScreensaverModule> listAvailableScreensavers();
  std::optional<ScreensaverInfo> getActiveScreensaver(const Screen* screen);
  std::vector<std::string> getActiveScreensavers();
  WriteOutcome setScreensaver(const std::string& module, const Screen* screen, bool skipRestart = false, bool enableDebug = false);
  WriteOutcome setScreensaverEverywhere(const std::string& module, bool skipRestart = false, bool enableDebug = false);
  WriteOutcome setScreensaverForSpace(const std::string& module, const std::string& spaceUUID, const Screen* screen,
                              bool skipRestart = false, bool enableDebug = false);
  WriteOutcome setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID, const Screen* screen,
                                bool skipRestart = false, bool enableDebug = false);
  WriteOutcome setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber, bool skipRestart = false,
                                bool enableDebug = false);
  WriteOutcome setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber, std::int64_t spaceNumber,
                                     bool skipRestart = false, bool enableDebug = false);
  std::int64_t getIdleTime();
  void setIdleTime(std::int64_t seconds);

  std::optional<WallpaperInfo> getCurrentWallpaper(const Screen* screen);
  void setWallpaper(const platform::Url& imageURL, const Screen* screen,
                    const WallpaperOptions& options = WallpaperOptions::defaultOptions);
  void setWallpaperEverywhere(const platform::Url& imageURL, const WallpaperOptions& options = WallpaperOptions::defaultOptions);
  void setWallpaperForSpace(const platform::Url& imageURL, const std::string& spaceUUID, const Screen* screen,
                            const WallpaperOptions& options = WallpaperOptions::defaultOptions);
  void setWallpaperForSpaceID(const platform::Url& imageURL, std::int64_t spaceID, const Screen* screen,
                              const WallpaperOptions& options = WallpaperOptions::defaultOptions);
  void setWallpaperForDisplay(const platform::Url& imageURL, std::int64_t displayNumber,
                              const WallpaperOptions& options = WallpaperOptions::defaultOptions);
  void setWallpaperForDisplaySpace(const platform::Url& imageURL, std::int64_t displayNumber, std::int64_t spaceNumber,
                                   const WallpaperOptions& options = WallpaperOptions::defaultOptions);
  void setWallpaperExtension(const std::string& bundleID, const platform::Bytes& configuration,
                             WallpaperExtensionSlot slot = WallpaperExtensionSlot::both,
                             const std::optional<platform::PlistDictionary>& optionValues = std::nullopt,
                             bool skipRestart = false);
  std::optional<std::string> getCurrentWallpaperExtension(const Screen* screen);
  std::optional<std::string> getCurrentScreensaverExtension(const Screen* screen);

  // Nothing / empty when the screen-saver manager offers no Space queries; never fail.
  std::optional<SpaceInfo> getActiveSpace();
  std::optional<SpaceInfo> getSpaceByID(std::int64_t spaceID);
  std::vector<DisplayInfo> listDisplays();
  platform::PlistDictionary getNativeSpaceTree();

  // The wallpaper store's ".backup" copy: whether it exists, its modification date and size.
  BackupInfo getBackupInfo() const;
  // Puts the ".backup" copy back over the store (fileNotFound when there is none).
  void restoreFromBackup() const;

private:
  SpaceManaging* spaces() const;
  std::unique_ptr<ScreensaverManaging> screensaverManager_;
  std::unique_ptr<WallpaperManaging> wallpaperManager_;
};

} // namespace noctivar::kit
