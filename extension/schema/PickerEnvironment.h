// Where the picker group builder finds its bundle and the user's caches folder.
//
// The extension's "bundle" on Linux is the folder of resources beside its executable;
// NOCTIVAR_EXTENSION_RESOURCES names another folder (tests, installs that keep resources apart).
// The caches folder is $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace noctivar::schema {

struct PickerEnvironment {
  // The main bundle's identifier; none here, so the builder uses the extension's own.
  std::optional<std::string> bundleIdentifier;
  std::filesystem::path resourcesFolder;
  // The user's caches folders, most preferred first; may be empty.
  std::vector<std::filesystem::path> cachesFolders;

  static PickerEnvironment current();

  // The bundle's resource `name`.`extension`, when it is a regular file.
  std::optional<std::filesystem::path> resource(const std::string& name, const std::string& extension) const;
};

} // namespace noctivar::schema
