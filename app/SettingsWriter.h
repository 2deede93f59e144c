// The app's side of the shared settings file: the one writer of "settings.json" and the sender of
// the two notifications the extension listens for.
#pragma once

#include "engine/AppSettings.h"
#include "platform/notify/NotificationCenter.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace noctivar::app {

// Posted after every successful write of the settings file, and only then.
inline constexpr const char* settingsChangedNotification = "com.noctivar.settings-changed";
// Posted when the user asks the extension to move on to the next scene.
inline constexpr const char* nextSceneNotification = "com.noctivar.next-scene";

class SettingsWriter {
public:
  using RootProvider = std::function<std::filesystem::path()>;

  // `root` gives the shared folder, asked anew on every read and save (engine::SharedStore::root).
  explicit SettingsWriter(platform::NotificationCenter& center, RootProvider root = {});

  // Throws std::filesystem::filesystem_error when the shared folder is refused (SharedStore::root).
  std::filesystem::path settingsFile() const;

  // The settings file through the engine's reader (the extension's): nothing when it is missing,
  // unreadable or does not decode (that case is logged by the reader).
  std::optional<engine::AppSettings> read() const;

  // Writes `settings` to "settings.json" in the shared folder, then posts
  // "com.noctivar.settings-changed". Throws the write's error and posts nothing when it fails; the
  // previous file is left as it was. Never logs: the callers decide.
  void save(const engine::AppSettings& settings) const;

  // Posts `name` on the centre (a logged no-op without a bus).
  void post(const char* name) const;

  // Writes `value` as pretty-printed JSON with sorted keys to `file`, atomically (a temporary file
  // with an unpredictable name beside it, fsynced, renamed over the target). Creates the file's
  // folder first; a failure there surfaces as the write's error. Temporary files of writers that died
  // (".settings.json.tmp-XXXXXX") are removed first when no other write is in flight (the kit's
  // folder lock). Throws std::filesystem::filesystem_error.
  static void write(const nlohmann::json& value, const std::filesystem::path& file);

private:
  platform::NotificationCenter& center_;
  RootProvider root_;
};

} // namespace noctivar::app
