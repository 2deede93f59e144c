// The shared folder of the app and the extension, and the JSON reading of files in it.
#pragma once

#include "engine/DecodingError.h"
#include "platform/log/Log.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace noctivar::engine {

class SharedStore {
public:
  // "NOCTIVAR_SHARED_ROOT" when set and not empty; else the app-group container
  // ($XDG_DATA_HOME or ~/.local/share, then "group.com.noctivar") when writable;
  // else "/Users/Shared/NOCTIVAR". Read anew on every call.
  static std::filesystem::path root();
  // root()/"settings.json"
  static std::filesystem::path settingsFile();
  // Creates root() with its parents; every error is ignored.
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
