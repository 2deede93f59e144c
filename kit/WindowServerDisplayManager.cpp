/*
 * Turns the window server's stored display sets into a list of display modes and a set of known
 * display UUIDs. readWindowServerPreferences fetches the DisplaySets value through the current
 * KitEnvironment and keeps it only when it is a dictionary. parseDisplayConfigurations walks that
 * dictionary's Configs array twice: first to collect the UUIDs of the first version-1 config, then
 * to emit one record per display entry whose CurrentInfo is complete. getAllKnownDisplayUUIDs
 * reads the keys of the Underscan dictionary instead, and shared() hands out one process-wide
 * instance.
 */
#include "kit/WindowServerDisplayManager.h"

#include <algorithm>

#include "kit/KitEnvironment.h"
#include "kit/StoreLayout.h"

namespace noctivar::kit {
using platform::PlistArray;
using platform::PlistDictionary;
using layout::arrayOfDictionaries;

WindowServerDisplayManager& WindowServerDisplayManager::shared() {
  static WindowServerDisplayManager instance;
  return instance;
}

// Returns nothing when the environment has no window server, when there is no DisplaySets value,
// or when that value is not a dictionary.
std::optional<PlistDictionary> WindowServerDisplayManager::readWindowServerPreferences() const {
  auto env = KitEnvironment::current();
  if (!env->windowServer) return std::nullopt;
  auto value = env->windowServer->copyDisplaySets();
  if (!value) return std::nullopt;
  if (auto* d = value->get<PlistDictionary>()) return std::move(*d);
  return std::nullopt;
}

std::vector<WindowServerDisplayConfig> WindowServerDisplayManager::parseDisplayConfigurations(
    const PlistDictionary& displaySets) {
  std::vector<WindowServerDisplayConfig> out;
  const PlistArray* configs = arrayOfDictionaries(&displaySets, "Configs");
  if (!configs) return out;

  // Holds the UUIDs of the first config whose ConfigVersion is 1; the break stops the loop there,
  // so later version-1 configs never add to the set.
  std::set<std::string> current;
  for (const auto& c : *configs) {
    const auto& config = *c.get<PlistDictionary>();
    if (config.get<std::int64_t>("ConfigVersion") == nullptr || *config.get<std::int64_t>("ConfigVersion") != 1) continue;
    if (const PlistArray* entries = arrayOfDictionaries(&config, "DisplayConfig"))
      for (const auto& e : *entries)
        if (const auto* uuid = e.get<PlistDictionary>()->get<std::string>("UUID")) current.insert(*uuid);
    break;
  }

  // A UUID is added here only after a record marked current has been emitted for it. If UUID A is
  // current and listed in two configs, it yields one record; a non-current UUID B listed in both
  // yields two.
  std::set<std::string> taken;
  for (const auto& c : *configs) {
    const auto& config = *c.get<PlistDictionary>();
    const PlistArray* entries = arrayOfDictionaries(&config, "DisplayConfig");
    const auto* version = config.get<std::int64_t>("ConfigVersion");
    if (!entries || !version) continue;
    for (const auto& e : *entries) {
      const auto& entry = *e.get<PlistDictionary>();
      const auto* uuid = entry.get<std::string>("UUID");
      const auto* info = entry.get<PlistDictionary>("CurrentInfo");
      if (!uuid || !info) continue;
      const auto *wide = info->get<std::int64_t>("Wide"), *high = info->get<std::int64_t>("High"),
                 *hz = info->get<std::int64_t>("Hz"), *scale = info->get<std::int64_t>("Scale");
      if (!wide || !high || !hz || !scale) continue;
      // Skips any entry whose UUID already has a current record, even when this entry's mode
      // differs.
      if (taken.count(*uuid)) continue;
      bool inCurrent = current.count(*uuid) > 0;
      out.push_back(WindowServerDisplayConfig{*uuid, {static_cast<double>(*wide), static_cast<double>(*high)}, *hz,
                                              *scale, *version, inCurrent});
      if (inCurrent) taken.insert(*uuid);
    }
  }
  // Puts current displays first, then orders by UUID; the sort is stable, so records for the same
  // UUID keep the order of their configs.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.isInCurrentConfig != b.isInCurrentConfig) return a.isInCurrentConfig;
    return a.uuid < b.uuid;
  });
  return out;
}

std::vector<WindowServerDisplayConfig> WindowServerDisplayManager::getWindowServerDisplays() const {
  auto sets = readWindowServerPreferences();
  return sets ? parseDisplayConfigurations(*sets) : std::vector<WindowServerDisplayConfig>{};
}

std::set<std::string> WindowServerDisplayManager::getAllKnownDisplayUUIDs() const {
  std::set<std::string> out;
  auto sets = readWindowServerPreferences();
  if (!sets) return out;
  // An absent or non-dictionary Underscan leaves the set empty even when Configs lists displays.
  if (const auto* underscan = sets->get<PlistDictionary>("Underscan"))
    for (const auto& e : *underscan) out.insert(e.key);
  return out;
}

} // namespace noctivar::kit
