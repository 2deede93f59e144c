/*
 * Works out the shared settings folder from an Environment and reads files in it. root() tries the
 * override variable, then the app-group container under the XDG data home if it can be written,
 * then the per-user fallback, which fallbackProblem() must accept. ensureRoot() captures one
 * Environment, runs root() and creates whichever folder it picked, giving only the fallback mode
 * 0700. readBytes() reads with a size cap and reports non-regular or oversized files through
 * logDecodeFailure, the same log line read<T> uses for JSON failures.
 */
#include "engine/SharedStore.h"

#include <cerrno>

#include "platform/fs/AtomicFile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace noctivar::engine {
namespace fs = std::filesystem;

namespace {

// An environment value that names an absolute path; XDG treats anything else as unset.
std::optional<fs::path> absoluteVariable(const SharedStore::Environment& env, const char* name) {
  // An Environment without a variable function treats every variable as unset instead of calling
  // an empty std::function, which would throw bad_function_call.
  auto value = env.variable ? env.variable(name) : std::nullopt;
  // Example: XDG_DATA_HOME="data" or "" gives nothing here, so appGroupContainer falls through to
  // HOME.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> appGroupContainer(const SharedStore::Environment& env) {
  if (auto dataHome = absoluteVariable(env, "XDG_DATA_HOME")) return *dataHome / "group.com.noctivar";
  // Example: XDG_DATA_HOME unset and HOME="/home/a" gives /home/a/.local/share/<group folder>; a
  // relative HOME falls back to the account home from the password database.
  auto home = absoluteVariable(env, "HOME");
  if (!home && env.accountHome.is_absolute()) home = env.accountHome;
  if (home) return *home / ".local" / "share" / "group.com.noctivar";
  // With no absolute data home or home, root() goes straight to the fallback.
  return std::nullopt;
}

// A folder is usable when it is writable, or when it is missing and its nearest existing ancestor is.
bool writable(fs::path p) {
  // The error_code keeps exists() from throwing; an error counts as missing and the walk moves to
  // the parent.
  std::error_code ec;
  while (!p.empty()) {
    // X_OK is needed too, because creating entries in a folder needs search permission as well as
    // write permission.
    if (fs::exists(p, ec)) return fs::is_directory(p, ec) && ::access(p.c_str(), W_OK | X_OK) == 0;
    // The parent of "/" is "/", so this ends the walk at the filesystem root; a relative path ends
    // when it becomes empty.
    if (p == p.parent_path()) return false;
    p = p.parent_path();
  }
  return false;
}

} // namespace

SharedStore::Environment SharedStore::Environment::current() {
  Environment env;
  env.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  env.uid = ::getuid();
  // sysconf returns -1 when there is no fixed limit, hence the 16384-byte default.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry gives 0 with found null, and a buffer that is too small gives an error; in
  // both cases accountHome stays empty.
  if (::getpwuid_r(env.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    env.accountHome = found->pw_dir;
  return env;
}

fs::path SharedStore::root() { return root(Environment::current()); }

fs::path SharedStore::root(const Environment& env) {
  // The override is used as given, neither checked nor made absolute.
  if (auto value = env.variable ? env.variable("NOCTIVAR_SHARED_ROOT") : std::nullopt; value && !value->empty())
    return fs::path(*value);
  // writable() only shows that the container could be created; nothing is created here.
  if (auto container = appGroupContainer(env); container && writable(*container)) return *container;
  fs::path fallback = fallbackRoot(env);
  if (auto problem = fallbackProblem(fallback, env.uid)) {
    // A process-wide atomic flag logs only the first refusal, even across threads, but every
    // refusal throws.
    static std::atomic<bool> logged{false};
    const std::string reason = "the shared folder " + fallback.string() + " is not safe to use: " + *problem;
    if (!logged.exchange(true)) platform::Log::settings().error(reason + "; settings are not shared");
    throw fs::filesystem_error(reason, fallback, std::make_error_code(std::errc::permission_denied));
  }
  return fallback;
}

std::optional<std::string> SharedStore::fallbackProblem(const fs::path& folder, uid_t uid) {
  struct stat st {};
  // lstat rather than stat, so a symbolic link is judged as a link and not by its target; errno is
  // read before any other call can change it.
  if (::lstat(folder.c_str(), &st) != 0)
    return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != uid) return "it belongs to user " + std::to_string(st.st_uid);
  // Example: an owned folder with mode 0775 fails here because the group may write in it.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others can write in it";
  return std::nullopt;
}

fs::path SharedStore::fallbackRoot(const Environment& env) {
  // The session's runtime folder is the user's alone; /tmp is shared, so the uid keeps users apart.
  if (auto runtime = absoluteVariable(env, "XDG_RUNTIME_DIR")) {
    struct stat st {};
    // stat follows links, and the owner must be this uid. Example: uid 1000 with no usable runtime
    // folder gives /tmp/noctivar-1000.
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == env.uid) return *runtime / "noctivar";
  }
  return env.temporaryFolder / ("noctivar-" + std::to_string(env.uid));
}

fs::path SharedStore::settingsFile() { return root() / "settings.json"; }

void SharedStore::ensureRoot() {
  // One Environment is used for both root() and fallbackRoot(), so the comparison below sees the
  // same variables.
  const Environment env = Environment::current();
  fs::path folder;
  try {
    folder = root(env);
  } catch (const fs::filesystem_error&) {
    return; // logged by root()
  }
  std::error_code ec;
  // An override or container folder gets the default mode; only a folder equal to the fallback
  // takes the 0700 path.
  if (folder != fallbackRoot(env)) {
    fs::create_directories(folder, ec);
    return;
  }
  // mkdir fails on an existing folder and leaves its mode alone; the umask can only remove bits
  // from 0700.
  fs::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700); // an existing folder keeps its mode
}

std::optional<std::string> SharedStore::readBytes(const fs::path& file) {
  // Other errors, such as a missing file, give nothing without a log line.
  platform::FileRead read = platform::readRegularFile(file, maxFileBytes);
  // A folder, a FIFO, a device or an oversized file at the path is a bad file, not a missing one.
  if (read.error == EISDIR) logDecodeFailure(file, "is a folder");
  else if (read.error == EINVAL || read.error == EFBIG) logDecodeFailure(file, read.reason);
  return std::move(read.bytes);
}

std::string SharedStore::describe(const nlohmann::json::exception& e) {
  return std::string("The given data was not valid JSON. ") + e.what();
}

void SharedStore::logDecodeFailure(const fs::path& file, const std::string& error) {
  // Only the file name is logged, not the full path.
  platform::Log::settings().error("decode " + file.filename().string() + " failed: " + error);
}

} // namespace noctivar::engine
