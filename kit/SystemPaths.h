// Where the wallpaper store and the screen-saver modules lie, computed anew at each use from the
// kit's environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/Url.h"

namespace noctivar::kit {

class SystemPaths {
public:
  // The wallpaper store of the running system, tilde expanded.
  static std::string wallpaperIndexPath();
  // The module folders that exist, in search order.
  static std::vector<platform::Url> screensaverModulesDirectories();
  // Where the module of that name lies: "<name>.saver" before "<name>.appex" in each folder, then
  // the extension registry. A name that is not one plain path component finds nothing.
  static std::optional<platform::Url> screensaverModuleURL(std::string_view name);
  static bool isPlainPathComponent(std::string_view name);
};

} // namespace noctivar::kit
