#include "engine/SharedStore.h"

#include <cerrno>

#include "platform/fs/AtomicFile.h"

#include <cstdlib>
#include <unistd.h>

namespace noctivar::engine {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> appGroupContainer() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) return fs::path(dataHome) / "group.com.noctivar";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local" / "share" / "group.com.noctivar";
  return std::nullopt;
}

// A folder is usable when it is writable, or when it is missing and its nearest existing ancestor is.
bool writable(fs::path p) {
  std::error_code ec;
  while (!p.empty()) {
    if (fs::exists(p, ec)) return fs::is_directory(p, ec) && ::access(p.c_str(), W_OK | X_OK) == 0;
    if (p == p.parent_path()) return false;
    p = p.parent_path();
  }
  return false;
}

} // namespace

fs::path SharedStore::root() {
  const char* env = std::getenv("NOCTIVAR_SHARED_ROOT");
  if (env && *env) return fs::path(env);
  if (auto container = appGroupContainer(); container && writable(*container)) return *container;
  return fs::path("/Users/Shared/NOCTIVAR");
}

fs::path SharedStore::settingsFile() { return root() / "settings.json"; }

void SharedStore::ensureRoot() {
  std::error_code ec;
  fs::create_directories(root(), ec);
}

std::optional<std::string> SharedStore::readBytes(const fs::path& file) {
  platform::FileRead read = platform::readRegularFile(file, maxFileBytes);
  // A FIFO, a device or an oversized file at the path is a bad file, not a missing one.
  if (read.error == EINVAL || read.error == EFBIG) logDecodeFailure(file, read.reason);
  return std::move(read.bytes);
}

std::string SharedStore::describe(const nlohmann::json::exception& e) {
  return std::string("The given data was not valid JSON. ") + e.what();
}

void SharedStore::logDecodeFailure(const fs::path& file, const std::string& error) {
  platform::Log::settings().error("decode " + file.filename().string() + " failed: " + error);
}

} // namespace noctivar::engine
