// The kit's Space and display queries: the native Space tree (displays numbered from 1 in the
// platform's screen order, Spaces numbered from 1 across the whole tree), the Space list of the
// wallpaper store and the Spaces preferences, and the displays the window server has configured.
// Every query reads its sources anew and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/PlistManager.h"
#include "kit/models/DisplayInfo.h"
#include "kit/models/Screen.h"
#include "kit/models/SpaceInfo.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class SpaceTree {
public:
  explicit SpaceTree(const PlistManager& plistManager) : plistManager_(&plistManager) {}

  // {"monitors": [...]}; the list is there also when empty.
  platform::PlistDictionary getNativeSpaceTree() const;
  // The monitor entries of a tree, in order; the monitor entry numbered `displayNumber` (the first).
  static std::vector<const platform::PlistDictionary*> monitorsOf(const platform::PlistDictionary& tree);
  static const platform::PlistDictionary* monitorNumbered(const platform::PlistDictionary& tree,
                                                          std::int64_t displayNumber);

  // Whether any monitor of the tree has a Space with a UUID.
  static bool hasSpaces(const platform::PlistDictionary& tree);

  std::vector<SpaceInfo> getAllSpaces(bool includeHistorical) const;
  std::optional<SpaceInfo> getActiveSpace() const;
  std::optional<SpaceInfo> getSpaceByID(std::int64_t spaceID) const;
  std::vector<SpaceInfo> getSpacesForDisplay(const std::string& displayIdentifier, bool includeHistorical) const;
  std::vector<SpaceInfo> getSpacesForDisplay(const std::string& displayUUID) const;
  std::vector<std::string> getAllSpaceUUIDs(std::int64_t displayNumber) const;
  // The UUID of Space number `spaceNumber` on display number `displayNumber` of the native tree.
  std::optional<std::string> getSpaceUUID(std::int64_t displayNumber, std::int64_t spaceNumber) const;

  std::vector<DisplayInfo> listDisplays() const;
  std::optional<std::string> getDisplayUUID(const Screen& screen) const;
  // Nothing without a screen or when the screen's display has no known UUID.
  std::optional<std::string> displayUUIDOf(const Screen* screen) const;
  std::string getDisplayName(const std::string& uuid) const;
  // Position in the platform's screen list, -1 for none.
  std::int64_t getDisplayArrangement(std::uint32_t displayID) const;

private:
  // Display id, frame, whether main, name of the screen showing the display with that UUID.
  std::tuple<std::optional<std::uint32_t>, std::optional<platform::Rect>, bool, std::optional<std::string>>
  findMatchingScreen(const std::string& uuid, const std::vector<Screen>& activeScreens) const;

  const PlistManager* plistManager_;
};

} // namespace noctivar::kit
