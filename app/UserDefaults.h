// The app's own user defaults: a property list under the XDG config folder
// ($XDG_CONFIG_HOME, else ~/.config, then "noctivar/com.noctivar.app.plist"), written atomically on
// every change. Values keep their property-list type: a Boolean is never read from an integer or a
// string. Main-thread only.
#pragma once

#include "app/Observable.h"
#include "platform/plist/PlistValue.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace noctivar::app {

class UserDefaults {
public:
  static constexpr const char* showMenuBarExtraKey = "showMenuBarExtra";
  static constexpr const char* showDockIconKey = "showDockIcon";

  static std::filesystem::path standardFile();
  // The app's one instance over standardFile().
  static UserDefaults& standard();

  // Loads `file`. A missing file is an empty domain; one that is not a property-list dictionary is
  // logged on the "app" log, read as empty, and moved aside to "<file>.unreadable" before the first
  // change is written, so nothing the user had is lost.
  explicit UserDefaults(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The stored object; nothing when the key is absent.
  std::optional<platform::PlistValue> object(std::string_view key) const;
  // The stored Boolean; nothing when the key is absent or holds another type.
  std::optional<bool> boolean(std::string_view key) const;
  // The stored Boolean, or `fallback` when absent or of another type.
  bool boolean(std::string_view key, bool fallback) const { return boolean(key).value_or(fallback); }

  // Stores the value and writes the file. Throws std::filesystem::filesystem_error or
  // platform::PlistError when the file cannot be written; the value is then not kept.
  void set(const std::string& key, platform::PlistValue value);
  void remove(std::string_view key);

  // Called after every change of `key` (a set to an equal value is no change).
  Subscription observe(const std::string& key, std::function<void()> onChange);

private:
  void store(const platform::PlistDictionary& next);

  std::filesystem::path file_;
  platform::PlistDictionary values_;
  bool unreadable_ = false;
  std::map<std::string, ObserverList, std::less<>> observers_;
};

} // namespace noctivar::app
