// The shared folder of the app and the extension, and the JSON reading of files in it.
#pragma once

#include "engine/DecodingError.h"
#include "platform/log/Log.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>

namespace noctivar::engine {

class SharedStore {
public:
  // What the shared folder depends on; the app and the extension both read it from their process.
  struct Environment {
    std::function<std::optional<std::string>(const char*)> variable; // nothing when unset
    uid_t uid = 0;
    std::filesystem::path accountHome; // the user's home in the password database; may be empty
    std::filesystem::path temporaryFolder = "/tmp"; // shared by every user of the machine
    static Environment current();
  };

  // "NOCTIVAR_SHARED_ROOT" when set and not empty; else the app-group container
  // <data home>/"group.com.noctivar" when writable, where the data home is $XDG_DATA_HOME when it is
  // an absolute path (a relative one is ignored, as XDG says), else <home>/.local/share with $HOME
  // when absolute, else the account's home; else fallbackRoot(). Read anew on every call.
  // Another user can make the fallback's name in the shared temporary folder before us: an existing
  // fallback that fallbackProblem() refuses throws std::filesystem::filesystem_error (logged once),
  // so that nothing is read from or written into a folder that is not ours alone.
  static std::filesystem::path root();
  static std::filesystem::path root(const Environment& environment);
  // The per-user folder used when no container can be written: "$XDG_RUNTIME_DIR/noctivar" when that
  // variable names an absolute folder owned by the user, else "/tmp/noctivar-<uid>". ensureRoot
  // creates it with mode 0700.
  static std::filesystem::path fallbackRoot(const Environment& environment);
  // Why the fallback folder must not be used: it is a symbolic link, not a folder, another user's, or
  // writable by group or others. Nothing when it is safe or missing (ensureRoot makes it).
  static std::optional<std::string> fallbackProblem(const std::filesystem::path& folder, uid_t uid);
  // root()/"settings.json"; throws as root() does.
  static std::filesystem::path settingsFile();
  // Creates root() with its parents; every error is ignored. The per-user fallback folder is made
  // readable by its owner only.
  static void ensureRoot();

  // Far above any settings file the app writes.
  static constexpr std::size_t maxFileBytes = 4u << 20;

  // The file's bytes; nothing when it is missing or unreadable. A path that is no regular file, or a
  // file over maxFileBytes, gives nothing after the "decode ... failed" line; it is never waited on.
  static std::optional<std::string> readBytes(const std::filesystem::path& file);

  // The file decoded as T. A missing or unreadable file gives nothing silently; bytes that do not
  // decode give nothing after "decode <file name> failed: <error>" on the "settings" log.
  template <class T> static std::optional<T> read(const std::filesystem::path& file) {
    auto bytes = readBytes(file);
    if (!bytes) return std::nullopt;
    std::string error;
    try {
      auto json = nlohmann::json::parse(*bytes);
      return json.template get<T>();
    } catch (const DecodingError& e) {
      error = e.description();
    } catch (const nlohmann::json::exception& e) {
      error = describe(e);
    }
    logDecodeFailure(file, error);
    return std::nullopt;
  }

private:
  static std::string describe(const nlohmann::json::exception& e);
  static void logDecodeFailure(const std::filesystem::path& file, const std::string& error);
};

} // namespace noctivar::engine
