// Which screen saver is set: for one Space, for one screen or the current Spaces, for the whole
// system, read from the wallpaper store and the native Space tree (or, on older systems, from the
// legacy preferences "com.apple.screensaver", whose two values the kit also writes here: the module
// and the idle time). The readers never fail: what cannot be read gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/PlistManager.h"
#include "kit/SpaceTree.h"
#include "kit/models/Screen.h"
#include "kit/models/ScreensaverInfo.h"

namespace noctivar::kit {

class ScreensaverReader {
public:
  explicit ScreensaverReader(const PlistManager& plistManager) : plistManager_(&plistManager), tree_(plistManager) {}

  // The name set for one Space ("" is the default Space); nothing when none is found. The record
  // that answers: "AllSpacesAndDisplays" when it qualifies, else the Space's record (or the
  // default Space's), else "SystemDefault".
  std::optional<std::string> getScreensaverForSpaceUUID(const std::string& spaceUUID) const;
  // The name that "AllSpacesAndDisplays" itself holds.
  std::optional<std::string> getScreensaverForAllSpaces() const;
  // A slot whose first choice has a non-empty configuration or is the macintosh choice.
  static bool qualifyingChoice(const platform::PlistDictionary* slot);
  // Whether "AllSpacesAndDisplays" answers for every Space: its "Idle" or its "Linked" slot qualifies.
  static bool qualifies(const platform::PlistDictionary& section);
  std::optional<ScreensaverInfo> getActiveScreensaver(const Screen* screen) const;
  // The names over every Space of the tree, sorted, each once.
  std::vector<std::string> getActiveScreensavers() const;

  std::optional<ScreensaverInfo> getLegacyScreensaver() const;
  void setLegacyScreensaver(const std::string& module) const;
  std::int64_t getIdleTime() const;
  void setIdleTime(std::int64_t seconds) const;

private:
  // The name a chosen section or Space record holds.
  std::optional<std::string> nameIn(const platform::PlistDictionary& record) const;

  const PlistManager* plistManager_;
  SpaceTree tree_;
};

} // namespace noctivar::kit
