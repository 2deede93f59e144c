/*
 * Builds a scene's resolved values from its schema and the stored values. It then serves typed
 * reads that return a fixed fallback instead of failing when a key is missing or holds another
 * case.
 */
#include "engine/SceneSettings.h"

#include <cmath>

namespace noctivar::engine {

using platform::RGBA;

SceneSettings::SceneSettings(const std::vector<SettingSpec>& schema, const std::map<std::string, SettingValue>& stored) {
  for (const auto& spec : schema) {
    auto it = stored.find(spec.key);
    // A key with nothing stored resolves from nullopt to the spec's default, so every schema key
    // ends up present.
    values_[spec.key] = spec.resolve(it == stored.end() ? std::nullopt : std::optional<SettingValue>(it->second));
  }
}

int64_t SceneSettings::integer(const std::string& key) const {
  double v = number(key);
  // NaN and infinity give 0. Rounded values at or beyond ±9.2e18, near the int64 limits, saturate
  // so the cast cannot overflow. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (!std::isfinite(v)) return 0;
  double r = std::round(v);
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(r);
}

double SceneSettings::number(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  return it->second.asNumber().value_or(0);
}

bool SceneSettings::boolean(const std::string& key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second.asBool().value_or(false);
}

std::string SceneSettings::choice(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  return it->second.asChoice().value_or("");
}

std::string SceneSettings::text(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  return it->second.asText().value_or("");
}

RGBA SceneSettings::color(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return RGBA{1, 1, 1, 1};
  return it->second.asColor().value_or(RGBA{1, 1, 1, 1});
}

} // namespace noctivar::engine
