/*
 * Keeps a property-list dictionary in memory, mirrored to one binary plist file. The constructor
 * loads the file and marks content it cannot use. set and remove build a new dictionary, store
 * writes it atomically with mode 0600 and only then replaces values_, and after that the key's
 * observers are called. A write that throws therefore leaves values_ unchanged and calls no
 * observer.
 */
#include "app/UserDefaults.h"

#include "platform/log/Log.h"
#include "platform/fs/AtomicFile.h"
#include "platform/plist/PlistCodec.h"

#include <cstdlib>

namespace noctivar::app {
namespace fs = std::filesystem;

fs::path UserDefaults::standardFile() {
  fs::path config;
  // XDG_CONFIG_HOME counts only when it is non-empty and absolute: a relative "cfg" falls back to
  // $HOME/.config, and with no HOME either the temporary directory is used.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = fs::path(home) / ".config";
  else
    config = fs::temp_directory_path();
  return config / "noctivar" / "com.noctivar.app.plist";
}

UserDefaults& UserDefaults::standard() {
  // A function-local static, built on the first call from the file as it reads then.
  static UserDefaults defaults(standardFile());
  return defaults;
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
  auto bytes = platform::readFile(file_);
  if (!bytes) return;
  try {
    auto value = platform::parsePlist(*bytes);
    // A well-formed plist whose top level is not a dictionary, such as an array, is handled like
    // one that fails to parse.
    if (auto* dict = value.get<platform::PlistDictionary>()) {
      values_ = *dict;
      return;
    }
  } catch (const platform::PlistError&) {
  }
  unreadable_ = true;
  platform::Log::app().error("user defaults " + file_.string() + " unreadable; starting empty");
}

std::optional<platform::PlistValue> UserDefaults::object(std::string_view key) const {
  if (auto* v = values_.find(key)) return *v;
  return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  if (auto* b = values_.get<bool>(key)) return *b;
  return std::nullopt;
}

void UserDefaults::store(const platform::PlistDictionary& next) {
  auto bytes = platform::toBinaryPlist(platform::PlistValue(next));
  fs::create_directories(file_.parent_path());
  if (unreadable_) {
    // Keep what we could not read rather than writing over it.
    fs::rename(file_, fs::path(file_.string() + ".unreadable"));
    unreadable_ = false;
  }
  platform::writeFileAtomically(file_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                0600);
  values_ = next;
}

void UserDefaults::set(const std::string& key, platform::PlistValue value) {
  // An equal value returns here, so there is no write and no notification.
  if (auto* old = values_.find(key); old && *old == value) return;
  auto next = values_;
  next.set(key, std::move(value));
  store(next);
  if (auto it = observers_.find(key); it != observers_.end()) it->second.notify();
}

void UserDefaults::remove(std::string_view key) {
  if (!values_.contains(key)) return;
  auto next = values_;
  next.erase(key);
  store(next);
  if (auto it = observers_.find(key); it != observers_.end()) it->second.notify();
}

Subscription UserDefaults::observe(const std::string& key, std::function<void()> onChange) {
  // operator[] creates the key's list on its first observer.
  return observers_[key].add(std::move(onChange));
}

} // namespace noctivar::app
