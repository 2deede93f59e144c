// Preference domains kept as property-list files under a home folder:
//   any host:     <home>/Library/Preferences/<domain>.plist
//   current host: <home>/Library/Preferences/ByHost/<domain>.<host id>.plist
// Values keep their property-list types. Set values are held until the domain is synchronized,
// which replaces its file atomically (a read of the file at that moment merges the pending values
// over what is stored, so other keys written meanwhile by someone else are kept).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/plist/PlistValue.h"

namespace noctivar::platform {

enum class PreferenceScope { anyHost, currentHost };

class Preferences {
public:
  Preferences(std::filesystem::path home, std::string hostID);

  // The value of `key`: a pending set value first, else the stored one; nothing when the key is
  // missing or the file is unreadable.
  std::optional<PlistValue> copyValue(std::string_view key, std::string_view domain, PreferenceScope scope) const;
  // The whole stored domain merged with its pending values; empty when there is none.
  PlistDictionary copyDomain(std::string_view domain, PreferenceScope scope) const;
  // Holds a value (nothing removes the key) until the domain is synchronized.
  void setValue(std::string key, std::optional<PlistValue> value, std::string_view domain, PreferenceScope scope);
  // Writes the pending values of the domain. False when the file cannot be written, or when the
  // stored file is not a dictionary property list (it is then left as it is).
  bool synchronize(std::string_view domain, PreferenceScope scope);

  std::filesystem::path fileFor(std::string_view domain, PreferenceScope scope) const;

  // The host id of this machine: /etc/machine-id (trimmed), else "localhost".
  static std::string machineHostID(const std::filesystem::path& machineIdFile = "/etc/machine-id");
  // Nothing for a domain that cannot be a file name (empty, ".", "..", with "/" or NUL).
  static bool isValidDomain(std::string_view domain);

private:
  using Key = std::pair<std::string, PreferenceScope>;
  std::optional<PlistDictionary> readStored(std::string_view domain, PreferenceScope scope) const;

  std::filesystem::path home_;
  std::string hostID_;
  std::map<Key, std::map<std::string, std::optional<PlistValue>>> pending_;
};

} // namespace noctivar::platform
