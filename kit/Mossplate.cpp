/*
 * Implements the kit's facade: every screen-saver call goes unchanged to the owned
 * ScreensaverManaging and every wallpaper call to the owned WallpaperManaging. Space and display
 * queries reach the screen-saver manager only when it also implements SpaceManaging, found by a
 * dynamic cast on each call. Backup information and restore bypass both managers and work on the
 * wallpaper index path from SystemPaths with a ".backup" suffix. The restore itself is done by the
 * shared PlistManager.
 */
#include "kit/Mossplate.h"

#include <sys/stat.h>

#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "kit/ScreensaverManager.h"
#include "kit/WallpaperManager.h"
#include "kit/SystemPaths.h"

namespace noctivar::kit {

// Delegates to the two-argument constructor so both paths set the members the same way.
Mossplate::Mossplate()
    : Mossplate(std::make_unique<ScreensaverManager>(), std::make_unique<WallpaperManager>()) {}

// Takes ownership of both managers; the forwarding methods dereference them with no check, so
// neither may be null.
Mossplate::Mossplate(std::unique_ptr<ScreensaverManaging> screensaverManager,
                     std::unique_ptr<WallpaperManaging> wallpaperManager)
    : screensaverManager_(std::move(screensaverManager)), wallpaperManager_(std::move(wallpaperManager)) {}

// Pure forwarding from here down to the extension getters: arguments, including a null screen
// pointer, reach the manager as given. Screen-saver writes hand back the manager's WriteOutcome,
// while wallpaper writes return nothing.
std::vector<ScreensaverModule> Mossplate::listAvailableScreensavers() {
  return screensaverManager_->listAvailableScreensavers();
}
std::optional<ScreensaverInfo> Mossplate::getActiveScreensaver(const Screen* screen) {
  return screensaverManager_->getActiveScreensaver(screen);
}
std::vector<std::string> Mossplate::getActiveScreensavers() { return screensaverManager_->getActiveScreensavers(); }
WriteOutcome Mossplate::setScreensaver(const std::string& module, const Screen* screen, bool skipRestart, bool enableDebug) {
  return screensaverManager_->setScreensaver(module, screen, skipRestart, enableDebug);
}
WriteOutcome Mossplate::setScreensaverEverywhere(const std::string& module, bool skipRestart, bool enableDebug) {
  return screensaverManager_->setScreensaverEverywhere(module, skipRestart, enableDebug);
}
WriteOutcome Mossplate::setScreensaverForSpace(const std::string& module, const std::string& spaceUUID, const Screen* screen,
                                       bool skipRestart, bool enableDebug) {
  return screensaverManager_->setScreensaverForSpace(module, spaceUUID, screen, skipRestart, enableDebug);
}
WriteOutcome Mossplate::setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID, const Screen* screen,
                                         bool skipRestart, bool enableDebug) {
  return screensaverManager_->setScreensaverForSpaceID(module, spaceID, screen, skipRestart, enableDebug);
}
WriteOutcome Mossplate::setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber, bool skipRestart,
                                         bool enableDebug) {
  return screensaverManager_->setScreensaverForDisplay(module, displayNumber, skipRestart, enableDebug);
}
WriteOutcome Mossplate::setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber,
                                              std::int64_t spaceNumber, bool skipRestart, bool enableDebug) {
  return screensaverManager_->setScreensaverForDisplaySpace(module, displayNumber, spaceNumber, skipRestart, enableDebug);
}
std::int64_t Mossplate::getIdleTime() { return screensaverManager_->getIdleTime(); }
void Mossplate::setIdleTime(std::int64_t seconds) { screensaverManager_->setIdleTime(seconds); }

std::optional<WallpaperInfo> Mossplate::getCurrentWallpaper(const Screen* screen) {
  return wallpaperManager_->getCurrentWallpaper(screen);
}
void Mossplate::setWallpaper(const platform::Url& imageURL, const Screen* screen, const WallpaperOptions& options) {
  wallpaperManager_->setWallpaper(imageURL, screen, options);
}
void Mossplate::setWallpaperEverywhere(const platform::Url& imageURL, const WallpaperOptions& options) {
  wallpaperManager_->setWallpaperEverywhere(imageURL, options);
}
void Mossplate::setWallpaperForSpace(const platform::Url& imageURL, const std::string& spaceUUID, const Screen* screen,
                                     const WallpaperOptions& options) {
  wallpaperManager_->setWallpaperForSpace(imageURL, spaceUUID, screen, options);
}
void Mossplate::setWallpaperForSpaceID(const platform::Url& imageURL, std::int64_t spaceID, const Screen* screen,
                                       const WallpaperOptions& options) {
  wallpaperManager_->setWallpaperForSpaceID(imageURL, spaceID, screen, options);
}
void Mossplate::setWallpaperForDisplay(const platform::Url& imageURL, std::int64_t displayNumber,
                                       const WallpaperOptions& options) {
  wallpaperManager_->setWallpaperForDisplay(imageURL, displayNumber, options);
}
void Mossplate::setWallpaperForDisplaySpace(const platform::Url& imageURL, std::int64_t displayNumber,
                                            std::int64_t spaceNumber, const WallpaperOptions& options) {
  wallpaperManager_->setWallpaperForDisplaySpace(imageURL, displayNumber, spaceNumber, options);
}
void Mossplate::setWallpaperExtension(const std::string& bundleID, const platform::Bytes& configuration,
                                      WallpaperExtensionSlot slot,
                                      const std::optional<platform::PlistDictionary>& optionValues, bool skipRestart) {
  wallpaperManager_->setWallpaperExtension(bundleID, configuration, slot, optionValues, skipRestart);
}
std::optional<std::string> Mossplate::getCurrentWallpaperExtension(const Screen* screen) {
  return wallpaperManager_->getCurrentWallpaperExtension(screen);
}
std::optional<std::string> Mossplate::getCurrentScreensaverExtension(const Screen* screen) {
  return wallpaperManager_->getCurrentScreensaverExtension(screen);
}

// Null when the screen-saver manager does not also derive from SpaceManaging; with a manager
// implementing only ScreensaverManaging, the four queries below give empty results.
SpaceManaging* Mossplate::spaces() const { return dynamic_cast<SpaceManaging*>(screensaverManager_.get()); }

std::optional<SpaceInfo> Mossplate::getActiveSpace() {
  auto* s = spaces();
  return s ? s->getActiveSpace() : std::nullopt;
}
std::optional<SpaceInfo> Mossplate::getSpaceByID(std::int64_t spaceID) {
  auto* s = spaces();
  return s ? s->getSpaceByID(spaceID) : std::nullopt;
}
std::vector<DisplayInfo> Mossplate::listDisplays() {
  auto* s = spaces();
  return s ? s->listDisplays() : std::vector<DisplayInfo>{};
}
platform::PlistDictionary Mossplate::getNativeSpaceTree() {
  auto* s = spaces();
  return s ? s->getNativeSpaceTree() : platform::PlistDictionary{};
}

BackupInfo Mossplate::getBackupInfo() const {
  std::string backupPath = SystemPaths::wallpaperIndexPath() + ".backup";
  std::error_code ec;
  // A filesystem error while checking counts as no backup, giving the all-empty BackupInfo.
  if (!std::filesystem::exists(backupPath, ec)) return {};
  struct stat st {};
  // A file seen to exist but failing stat still reports exists, with no date or size.
  if (::stat(backupPath.c_str(), &st) != 0) return {true, std::nullopt, std::nullopt};
  // Keeps sub-second precision: seconds and nanoseconds are summed, then cast to the clock's own
  // duration, which truncates if that is coarser.
  auto date = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return {true, date, static_cast<std::int64_t>(st.st_size)};
}

// Checks for the backup first so a missing one raises fileNotFound naming the backup path; the
// copy over the store, and any error from it, come from PlistManager::restore.
void Mossplate::restoreFromBackup() const {
  std::string storePath = SystemPaths::wallpaperIndexPath();
  std::string backupPath = storePath + ".backup";
  std::error_code ec;
  if (!std::filesystem::exists(backupPath, ec))
    throw MossplateError::fileNotFound(platform::Url::fromFilePath(backupPath, false));
  PlistManager::shared().restore(backupPath, storePath);
}

} // namespace noctivar::kit
