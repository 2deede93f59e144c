// The resolved settings of one scene instance, with reads that never fail.
#pragma once

#include "engine/SettingSpec.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace noctivar::engine {

class SceneSettings {
public:
  SceneSettings() = default;
  // Resolves every spec in schema order against the stored value under its key; stored keys that no
  // spec names are dropped; when two specs share a key the later one wins.
  SceneSettings(const std::vector<SettingSpec>& schema, const std::map<std::string, SettingValue>& stored);

  const std::map<std::string, SettingValue>& values() const { return values_; }
  std::map<std::string, SettingValue>& values() { return values_; }

  // Typed reads by key; a missing key or another case gives the fallback (0, 0, false, "", "", white).
  int64_t integer(const std::string& key) const; // rounded, halves away from zero
  double number(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::string choice(const std::string& key) const;
  std::string text(const std::string& key) const;
  platform::RGBA color(const std::string& key) const;

  friend bool operator==(const SceneSettings&, const SceneSettings&) = default;

private:
  std::map<std::string, SettingValue> values_;
};

} // namespace noctivar::engine
