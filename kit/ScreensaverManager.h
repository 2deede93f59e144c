// The kit's screen-saver manager: sets the screen saver per target (read the store, edit it,
// write it through StoreWriter and verify against the target's reader) and hands every other
// question to the piece that answers it: the readers (ScreensaverReader), the store edits
// (ScreensaverStoreEditor), the Spaces and displays (SpaceTree) and the module scan.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/PlistManager.h"
#include "kit/ScreensaverManaging.h"
#include "kit/ScreensaverModuleScan.h"
#include "kit/ScreensaverReader.h"
#include "kit/ScreensaverStoreEditor.h"
#include "kit/SpaceManaging.h"
#include "kit/SpaceTree.h"
#include "kit/StoreFolderLock.h"
#include "kit/models/ScreensaverTarget.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class ScreensaverManager : public ScreensaverManaging, public SpaceManaging {
public:
  ScreensaverManager() : ScreensaverManager(PlistManager::shared()) {}
  explicit ScreensaverManager(const PlistManager& plistManager)
      : plistManager_(plistManager), tree_(plistManager), reader_(plistManager), editor_(plistManager) {}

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
  std::optional<ScreensaverInfo> getActiveScreensaver(const Screen* screen) override {
    return reader_.getActiveScreensaver(screen);
  }
  std::vector<std::string> getActiveScreensavers() override { return reader_.getActiveScreensavers(); }
  std::optional<std::string> getScreensaverForSpaceUUID(const std::string& spaceUUID) const {
    return reader_.getScreensaverForSpaceUUID(spaceUUID);
  }
  void setIdleTime(std::int64_t seconds) override { reader_.setIdleTime(seconds); }
  std::int64_t getIdleTime() override { return reader_.getIdleTime(); }
  std::vector<ScreensaverModule> listAvailableScreensavers() override { return modules_.listAvailableScreensavers(); }

  // Spaces.
  platform::PlistDictionary getNativeSpaceTree() override { return tree_.getNativeSpaceTree(); }
  std::vector<SpaceInfo> getAllSpaces(bool includeHistorical) const { return tree_.getAllSpaces(includeHistorical); }
  std::vector<SpaceInfo> listSpaces() const { return getAllSpaces(true); }
  std::vector<SpaceInfo> getActiveSpaces() const { return getAllSpaces(false); }
  std::optional<SpaceInfo> getActiveSpace() override { return tree_.getActiveSpace(); }
  std::optional<SpaceInfo> getSpaceByID(std::int64_t spaceID) override { return tree_.getSpaceByID(spaceID); }
  std::vector<SpaceInfo> getSpacesForDisplay(const std::string& displayIdentifier, bool includeHistorical) const {
    return tree_.getSpacesForDisplay(displayIdentifier, includeHistorical);
  }
  std::vector<SpaceInfo> getSpacesForDisplay(const std::string& displayUUID) const {
    return tree_.getSpacesForDisplay(displayUUID);
  }
  std::vector<std::string> getAllSpaceUUIDs(std::int64_t displayNumber) { return tree_.getAllSpaceUUIDs(displayNumber); }
  std::optional<std::string> getSpaceUUID(std::int64_t displayNumber, std::int64_t spaceNumber) {
    return tree_.getSpaceUUID(displayNumber, spaceNumber);
  }

  // Displays.
  std::vector<DisplayInfo> listDisplays() override { return tree_.listDisplays(); }
  std::optional<std::string> getDisplayUUID(const Screen& screen) { return tree_.getDisplayUUID(screen); }
  std::string getDisplayName(const std::string& uuid) const { return tree_.getDisplayName(uuid); }
  std::int64_t getDisplayArrangement(std::uint32_t displayID) const { return tree_.getDisplayArrangement(displayID); }

  // Store layout helpers shared by every writer.
  static bool isAllSpacesMode(const platform::PlistDictionary& store) {
    return ScreensaverStoreEditor::isAllSpacesMode(store);
  }
  static std::optional<platform::PlistDictionary> extractDesktopConfiguration(const platform::PlistDictionary& section) {
    return ScreensaverStoreEditor::extractDesktopConfiguration(section);
  }
  static platform::PlistDictionary createIdleConfiguration(const platform::Bytes& configuration) {
    return ScreensaverStoreEditor::createIdleConfiguration(configuration);
  }
  static bool isValidDisplayKey(std::string_view key);


private:
  struct Prepared {
    std::unique_ptr<StoreFolderLock> update; // from the read to the end of the verification
    std::string path;
    platform::PlistDictionary store;
    platform::Bytes configuration;
  };
  // Takes the store's update lock, reads the store, finds the module and builds its blob; refuses a module name that is not one
  // plain path component before anything else.
  Prepared prepare(const std::string& module) const;
  // What every Space of the tree outside a write's target reads before the write: after the
  // write each must read the same.
  using Untouched = std::map<std::string, std::optional<std::string>>;
  // Before a write for the Spaces `targets`: moves a choice made for every Space down into the
  // Space records (ScreensaverStoreEditor::pushEverywhereChoiceDown) and returns what the other
  // Spaces read; nothing to keep when the store needed no such move.
  Untouched pushEverywhereChoiceDown(Prepared& prepared, const std::vector<std::string>& targets) const;
  WriteOutcome finish(const Prepared& prepared, platform::PlistDictionary newStore, const std::string& module,
                      const ScreensaverTarget& target, bool skipRestart, bool enableDebug, Untouched untouched = {});
  WriteOutcome setScreensaverForDefaultSpace(const std::string& module, const Screen* screen, bool skipRestart,
                                             bool enableDebug);

  bool verifyScreensaverConfiguration(const std::string& expectedModule, const ScreensaverTarget& target);
  bool verifyScreensaverForDisplay(const std::string& expectedModule, std::int64_t displayNumber);

  const PlistManager& plistManager_;
  SpaceTree tree_;
  ScreensaverReader reader_;
  ScreensaverStoreEditor editor_;
  ScreensaverModuleScan modules_;
};

} // namespace noctivar::kit
