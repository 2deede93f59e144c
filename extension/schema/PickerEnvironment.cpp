/*
 * Works out where the picker finds its resources and caches from the environment, the executable's
 * location and the user database. current() chooses the folders once, and resource() only checks
 * for files inside the resources folder it chose.
 */
#include "extension/schema/PickerEnvironment.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace noctivar::schema {

namespace fs = std::filesystem;

namespace {

// Unset and empty variables count alike, so HOME set to an empty string falls through to the user
// database.
std::optional<std::string> nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

fs::path executableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without /proc/self/exe the working directory takes its place, and the path is empty if that
  // fails too.
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

std::optional<fs::path> homeFolder() {
  if (auto home = nonEmptyEnv("HOME")) return fs::path(*home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  // A passwd entry too large for the 16384-byte buffer makes the call fail, and then there is no
  // home.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

} // namespace

PickerEnvironment PickerEnvironment::current() {
  PickerEnvironment env;
  if (auto resources = nonEmptyEnv("NOCTIVAR_EXTENSION_RESOURCES"))
    env.resourcesFolder = *resources;
  else
    env.resourcesFolder = executableFolder();
  auto xdg = nonEmptyEnv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is passed over for ~/.cache, and with no home either, cachesFolders
  // stays empty.
  if (xdg && fs::path(*xdg).is_absolute())
    env.cachesFolders.push_back(*xdg);
  else if (auto home = homeFolder())
    env.cachesFolders.push_back(*home / ".cache");
  return env;
}

std::optional<fs::path> PickerEnvironment::resource(const std::string& name, const std::string& extension) const {
  fs::path file = resourcesFolder / (name + "." + extension);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

} // namespace noctivar::schema
