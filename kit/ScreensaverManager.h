// The kit's screen-saver manager: store layout helpers shared by every writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/PlistManager.h"
#include "platform/plist/PlistValue.h"

namespace noctivar::kit {

class ScreensaverManager {
public:
  ScreensaverManager() : ScreensaverManager(PlistManager::shared()) {}
  explicit ScreensaverManager(const PlistManager& plistManager) : plistManager_(plistManager) {}

  const PlistManager& plistManager() const { return plistManager_; }

  // No "Spaces", a "Spaces" that is not a dictionary, or an empty one.
  static bool isAllSpacesMode(const platform::PlistDictionary& store);
  // The section's "Desktop" slot, else its "Linked" slot, when a dictionary.
  static std::optional<platform::PlistDictionary> extractDesktopConfiguration(const platform::PlistDictionary& section);
  // A screen-saver "Idle" slot for a module's configuration blob, stamped now.
  static platform::PlistDictionary createIdleConfiguration(const platform::Bytes& configuration);
  // A display UUID in its usual text form, any letter case.
  static bool isValidDisplayKey(std::string_view key);

private:
  const PlistManager& plistManager_;
};

} // namespace noctivar::kit
