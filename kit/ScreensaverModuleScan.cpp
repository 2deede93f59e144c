/*
 * Builds the list of choosable screen savers from two sources and joins them in order: app
 * extensions reported by the shared PluginkitManager, then ".saver" items found by walking each
 * module folder that SystemPaths gives. Each entry holds its name without extension, its file
 * name, its URL, its type and whether it lies under the system root's "/System/". A failure in
 * either source drops only that source's entries, and nothing is thrown to the caller.
 */
#include "kit/ScreensaverModuleScan.h"

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "kit/KitEnvironment.h"
#include "kit/PluginkitManager.h"
#include "kit/SystemPaths.h"

namespace noctivar::kit {
namespace fs = std::filesystem;

namespace {

// Whether `path` lies under the system root's "/System/".
bool isSystemPath(const std::string& path) {
  // The prefix is rebuilt from the current environment on every call. The trailing slash keeps a
  // path such as "/SystemX/a" from matching.
  auto env = KitEnvironment::current();
  std::string prefix = env->systemPath("/System").string() + "/";
  return path.rfind(prefix, 0) == 0;
}

// Folders with these extensions are bundles: the module scan lists them and does not enter them.
bool isPackageExtension(std::string extension) {
  // Lower-cased first, so "SAVER" or "App" still match the set.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> known = {"app", "appex", "bundle", "framework", "plugin", "saver",
                                              "prefpane", "kext", "xpc", "qlgenerator", "mdimporter"};
  return known.count(extension) > 0;
}

} // namespace

std::vector<ScreensaverModule> ScreensaverModuleScan::listAvailableScreensavers() const {
  // App extensions come first, then traditional bundles. An item found by both sources appears
  // twice.
  auto out = getAppexScreensaversFromPluginkit();
  auto traditional = getTraditionalScreensavers();
  out.insert(out.end(), traditional.begin(), traditional.end());
  return out;
}

std::vector<ScreensaverModule> ScreensaverModuleScan::getAppexScreensaversFromPluginkit() const {
  std::vector<ScreensaverModule> out;
  std::vector<PluginkitExtension> extensions;
  // If discovery throws, the result is an empty list rather than an error.
  try {
    extensions = PluginkitManager::shared().discoverScreensaverExtensions();
  } catch (const std::exception&) {
    return out;
  }
  for (const auto& e : extensions) {
    // Extensions whose bundle identifier contains "legacyScreenSaver" anywhere are left out.
    if (e.bundleIdentifier.find("legacyScreenSaver") != std::string::npos) continue;
    out.push_back(ScreensaverModule{e.path.lastPathComponentDeletingExtension(), e.path.lastPathComponent(), e.path,
                                    ScreensaverType::appExtension, isSystemPath(e.path.path()), std::nullopt});
  }
  return out;
}

std::vector<ScreensaverModule> ScreensaverModuleScan::getTraditionalScreensavers() const {
  std::vector<ScreensaverModule> out;
  for (const platform::Url& folderURL : SystemPaths::screensaverModulesDirectories()) {
    fs::path folder = folderURL.path();
    std::error_code ec;
    // The resolved folder is the base for the symlink check below. A folder that cannot be
    // resolved, for example a missing one, is skipped whole.
    fs::path realFolder = fs::canonical(folder, ec);
    if (ec) continue;
    // The walk starts at the path as given, not at the resolved one. Subfolders that deny
    // permission are skipped instead of ending the walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) continue;
    // An error while advancing ends this folder's walk but keeps the entries already found.
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::string name = p.filename().string();
      // Hidden entries are neither listed nor entered.
      bool hidden = !name.empty() && name.front() == '.';
      bool isDir = it->is_directory(ec);
      std::string extension = p.extension().string();
      if (!extension.empty()) extension.erase(0, 1);
      // Package folders are not walked, so the files inside a ".saver" bundle never show up as
      // separate entries.
      if (hidden || (isDir && isPackageExtension(extension))) it.disable_recursion_pending();
      if (hidden) continue;
      if (it->is_symlink(ec)) {
        // Never follow a link out of the module folder.
        fs::path target = fs::canonical(p, ec);
        if (ec) continue;
        // Example: with folder /L/S, a link to /L/S/a.saver gives "a.saver" and is kept, while a
        // link to /L/x.saver gives "../x.saver" and is skipped. An empty relative path is skipped
        // too.
        auto rel = target.lexically_relative(realFolder);
        if (rel.empty() || *rel.begin() == "..") continue;
      }
      // Any path that contains "Default Collections" anywhere is dropped, including everything
      // beneath such a folder.
      if (p.string().find("Default Collections") != std::string::npos) continue;
      std::string lower = extension;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Only ".saver" items are kept, in any letter case, whether they are files or folders.
      if (lower != "saver") continue;
      // isDir tells the URL whether it names a directory.
      platform::Url url = platform::Url::fromFilePath(p, isDir);
      out.push_back(ScreensaverModule{url.lastPathComponentDeletingExtension(), url.lastPathComponent(), url,
                                      ScreensaverType::traditional, isSystemPath(p.string()), std::nullopt});
    }
  }
  return out;
}

} // namespace noctivar::kit
