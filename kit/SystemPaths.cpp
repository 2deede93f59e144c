/*
 * Resolves the kit's file locations through the current KitEnvironment at every call, so a changed
 * environment is seen at once. It gives the wallpaper store path by system version, the module
 * folders that exist, and a module's file by name. A name is searched folder by folder and then
 * through the extension registry.
 */
#include "kit/SystemPaths.h"

#include <filesystem>

#include "kit/KitEnvironment.h"
#include "kit/PluginkitManager.h"

namespace noctivar::kit {
namespace fs = std::filesystem;

std::string SystemPaths::wallpaperIndexPath() {
  auto env = KitEnvironment::current();
  return env->expandTilde(env->isSonomaOrLater() ? "~/Library/Application Support/com.apple.wallpaper/Store/Index.plist"
                                                 : "~/Library/Preferences/com.apple.desktop.plist");
}

std::vector<platform::Url> SystemPaths::screensaverModulesDirectories() {
  auto env = KitEnvironment::current();
  std::vector<fs::path> candidates = {env->systemPath("/System/Library/Screen Savers"),
                                      env->systemPath("/Library/Screen Savers"),
                                      env->systemPath("/System/Library/ExtensionKit/Extensions")};
  // The user's folder is searched last, and only when the environment has a home.
  if (!env->home.empty()) candidates.push_back(env->home / "Library" / "Screen Savers");
  std::vector<platform::Url> out;
  for (const fs::path& p : candidates) {
    std::error_code ec;
    if (fs::exists(p, ec)) out.push_back(platform::Url::fromFilePath(p));
  }
  return out;
}

bool SystemPaths::isPlainPathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<platform::Url> SystemPaths::screensaverModuleURL(std::string_view name) {
  // Rejecting "", ".", ".." and names holding "/" or NUL keeps each joined candidate directly
  // inside one of the folders.
  if (!isPlainPathComponent(name)) return std::nullopt;
  for (const platform::Url& folder : screensaverModulesDirectories()) {
    for (const char* extension : {".saver", ".appex"}) {
      fs::path candidate = fs::path(folder.path()) / (std::string(name) + extension);
      std::error_code ec;
      if (fs::exists(candidate, ec)) return platform::Url::fromFilePath(candidate);
    }
  }
  try {
    // Asked only after every folder missed.
    if (auto found = PluginkitManager::shared().findExtension(name)) return found->path;
  } catch (const std::exception&) {
    // The registry tool failing means no module was found there.
  }
  return std::nullopt;
}

} // namespace noctivar::kit
