// The screen saver's edits of the wallpaper store dictionary, one per kind of target. Each returns
// the edited copy of the store it is given and builds every "Idle" slot anew from the module's
// configuration blob; the Space and display targets are found in the native Space tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/PlistManager.h"
#include "kit/SpaceTree.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class ScreensaverStoreEditor {
public:
  explicit ScreensaverStoreEditor(const PlistManager& plistManager) : tree_(plistManager) {}

  // No "Spaces", or not a dictionary, or an empty one.
  static bool isAllSpacesMode(const platform::PlistDictionary& store);
  // The section's "Desktop" slot, else its "Linked" slot.
  static std::optional<platform::PlistDictionary> extractDesktopConfiguration(const platform::PlistDictionary& section);
  static platform::PlistDictionary createIdleConfiguration(const platform::Bytes& configuration);
  // All-Spaces mode: "AllSpacesAndDisplays" and "SystemDefault" become one section with the old
  // desktop and the new idle slot.
  static platform::PlistDictionary withAllSpacesIdle(platform::PlistDictionary store,
                                                     const platform::Bytes& configuration);

  // While "AllSpacesAndDisplays" answers for every Space through its "Idle" slot, a write for one
  // Space or display cannot show there. So before such a write the slot moves down into every
  // Space record whose "Default" has no qualifying "Idle" of its own (and into the default Space's
  // record, made when missing), and leaves the section: every other Space reads the same choice as
  // before. Nothing happens when the section's "Linked" slot would still answer. Returns whether
  // the store changed.
  static bool pushEverywhereChoiceDown(platform::PlistDictionary& store);

  platform::PlistDictionary modifyPlistForEverywhere(platform::PlistDictionary store,
                                                     const platform::Bytes& configuration) const;
  platform::PlistDictionary modifyPlistForDefaultSpace(platform::PlistDictionary store,
                                                       const platform::Bytes& configuration) const;
  platform::PlistDictionary modifyPlistForSpace(platform::PlistDictionary store, const std::string& spaceUUID,
                                                const platform::Bytes& configuration,
                                                const std::optional<std::string>& displayUUID) const;
  // displayNotFound(displayNumber) unless the tree has that display with its Spaces and UUID.
  platform::PlistDictionary modifyPlistForDisplay(platform::PlistDictionary store, std::int64_t displayNumber,
                                                  const platform::Bytes& configuration) const;

private:
  // One monitor entry of the tree (null: none), the display numbered `displayNumber`.
  static platform::PlistDictionary modifyPlistForMonitor(platform::PlistDictionary store,
                                                         const platform::PlistDictionary* monitor,
                                                         std::int64_t displayNumber,
                                                         const platform::Bytes& configuration);

  SpaceTree tree_;
};

} // namespace noctivar::kit
