// The kit's screen-saver manager: the screen saver per target in the wallpaper store (with the
// write road of StoreWriter), the current screen saver, the legacy preferences and idle time, the
// installed modules, and the kit-internal Space and display queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kit/PlistManager.h"
#include "kit/ScreensaverManaging.h"
#include "kit/SpaceManaging.h"
#include "kit/models/ScreensaverTarget.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class ScreensaverManager : public ScreensaverManaging, public SpaceManaging {
public:
  ScreensaverManager() : ScreensaverManager(PlistManager::shared()) {}
  explicit ScreensaverManager(const PlistManager& plistManager) : plistManager_(plistManager) {}

  const PlistManager& plistManager() const { return plistManager_; }

  // Setting the screen saver by target. A screen counts by its display UUID; one without is no screen.
  WriteOutcome setScreensaver(const std::string& module, const Screen* screen, bool skipRestart, bool enableDebug) override;
  WriteOutcome setScreensaverEverywhere(const std::string& module, bool skipRestart, bool enableDebug) override;
  WriteOutcome setScreensaverForSpace(const std::string& module, const std::string& spaceUUID, const Screen* screen,
                                      bool skipRestart, bool enableDebug) override;
  WriteOutcome setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID, const Screen* screen,
                                        bool skipRestart, bool enableDebug) override;
  WriteOutcome setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber, bool skipRestart,
                                        bool enableDebug) override;
  WriteOutcome setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber,
                                             std::int64_t spaceNumber, bool skipRestart, bool enableDebug) override;

  // The current screen saver.
  std::optional<ScreensaverInfo> getActiveScreensaver(const Screen* screen) override;
  std::vector<std::string> getActiveScreensavers() override;
  // The name set for one Space ("" is the default Space); nothing when none is found.
  std::optional<std::string> getScreensaverForSpaceUUID(const std::string& spaceUUID) const;
  void setIdleTime(std::int64_t seconds) override;
  std::int64_t getIdleTime() override;
  std::vector<ScreensaverModule> listAvailableScreensavers() override;

  // Spaces.
  platform::PlistDictionary getNativeSpaceTree() override;
  std::vector<SpaceInfo> getAllSpaces(bool includeHistorical) const;
  std::vector<SpaceInfo> listSpaces() const { return getAllSpaces(true); }
  std::vector<SpaceInfo> getActiveSpaces() const { return getAllSpaces(false); }
  std::optional<SpaceInfo> getActiveSpace() override;
  std::optional<SpaceInfo> getSpaceByID(std::int64_t spaceID) override;
  std::vector<SpaceInfo> getSpacesForDisplay(const std::string& displayIdentifier, bool includeHistorical) const;
  std::vector<SpaceInfo> getSpacesForDisplay(const std::string& displayUUID) const;
  std::vector<std::string> getAllSpaceUUIDs(std::int64_t displayNumber);
  // The UUID of Space number `spaceNumber` on display number `displayNumber` of the native tree.
  std::optional<std::string> getSpaceUUID(std::int64_t displayNumber, std::int64_t spaceNumber);

  // Displays.
  std::vector<DisplayInfo> listDisplays() override;
  std::optional<std::string> getDisplayUUID(const Screen& screen);
  std::string getDisplayName(const std::string& uuid) const;
  // Position in the platform's screen list, -1 for none.
  std::int64_t getDisplayArrangement(std::uint32_t displayID) const;

  // Store layout helpers shared by every writer.
  static bool isAllSpacesMode(const platform::PlistDictionary& store);
  static std::optional<platform::PlistDictionary> extractDesktopConfiguration(const platform::PlistDictionary& section);
  static platform::PlistDictionary createIdleConfiguration(const platform::Bytes& configuration);
  static platform::PlistDictionary withAllSpacesIdle(platform::PlistDictionary store, const platform::Bytes& configuration);
  static bool isValidDisplayKey(std::string_view key);

  // Store editors (each returns the edited copy).
  platform::PlistDictionary modifyPlistForEverywhere(platform::PlistDictionary store, const platform::Bytes& configuration);
  platform::PlistDictionary modifyPlistForDefaultSpace(platform::PlistDictionary store,
                                                       const platform::Bytes& configuration);
  platform::PlistDictionary modifyPlistForSpace(platform::PlistDictionary store, const std::string& spaceUUID,
                                                const platform::Bytes& configuration,
                                                const std::optional<std::string>& displayUUID);
  platform::PlistDictionary modifyPlistForDisplay(platform::PlistDictionary store, std::int64_t displayNumber,
                                                  const platform::Bytes& configuration);

private:
  struct Prepared {
    std::string path;
    platform::PlistDictionary store;
    platform::Bytes configuration;
  };
  // Reads the store, finds the module and builds its blob; refuses a module name that is not one
  // plain path component before anything else.
  Prepared prepare(const std::string& module) const;
  WriteOutcome finish(const Prepared& prepared, platform::PlistDictionary newStore, const std::string& module,
                      const ScreensaverTarget& target, bool skipRestart, bool enableDebug);
  WriteOutcome setScreensaverForDefaultSpace(const std::string& module, const Screen* screen, bool skipRestart,
                                             bool enableDebug);
  std::optional<std::string> displayUUIDOf(const Screen* screen);
  std::vector<DisplayInfo> knownDisplays() const;

  bool verifyScreensaverConfiguration(const std::string& expectedModule, const ScreensaverTarget& target);
  bool verifyScreensaverForDisplay(const std::string& expectedModule, std::int64_t displayNumber);

  std::optional<ScreensaverInfo> getLegacyScreensaver() const;
  void setLegacyScreensaver(const std::string& module) const;

  std::vector<ScreensaverModule> getAppexScreensaversFromPluginkit() const;
  std::vector<ScreensaverModule> getTraditionalScreensavers() const;

  // Display id, frame, whether main, name of the screen showing the display with that UUID.
  std::tuple<std::optional<std::uint32_t>, std::optional<platform::Rect>, bool, std::optional<std::string>>
  findMatchingScreen(const std::string& uuid, const std::vector<Screen>& activeScreens) const;

  const PlistManager& plistManager_;
};

} // namespace noctivar::kit
