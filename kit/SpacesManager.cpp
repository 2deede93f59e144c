/*
 * Reads the Spaces configuration through the kit environment's window server and flattens each
 * monitor of its "Management Data" into Mission Control records. Each monitor gives one record per
 * listed Space, plus one for its collapsed Space, and all are sorted by managed id. Each query
 * reads the configuration anew. No window server, no configuration or a non-dictionary answer give
 * no records.
 */
#include "kit/SpacesManager.h"

#include <algorithm>

#include "kit/KitEnvironment.h"
#include "kit/StoreLayout.h"

namespace noctivar::kit {
using platform::PlistArray;
using platform::PlistDictionary;
using layout::arrayOfDictionaries;

// A function-local static; it holds no state.
SpacesManager& SpacesManager::shared() {
  static SpacesManager instance;
  return instance;
}

std::optional<PlistDictionary> SpacesManager::readSpacesPreferences() const {
  auto env = KitEnvironment::current();
  if (!env->windowServer) return std::nullopt;
  auto value = env->windowServer->copySpacesConfiguration();
  if (!value) return std::nullopt;
  if (auto* d = value->get<PlistDictionary>()) return std::move(*d);
  return std::nullopt;
}

std::vector<MissionControlSpace> SpacesManager::parseSpacesConfiguration(const PlistDictionary& configuration) {
  std::vector<MissionControlSpace> out;
  // A missing "Management Data", or a "Monitors" holding any non-dictionary, gives no records.
  const PlistArray* monitors = arrayOfDictionaries(configuration.get<PlistDictionary>("Management Data"), "Monitors");
  if (!monitors) return out;
  auto record = [](const PlistDictionary& d, const std::string& display) {
    MissionControlSpace s;
    // A missing or non-whole "ManagedSpaceID" becomes 0, which sorts first.
    s.spaceID = layout::integerValue(d.find("ManagedSpaceID")).value_or(0);
    if (const auto* u = d.get<std::string>("uuid")) s.uuid = *u;
    s.displayIdentifier = display;
    return s;
  };
  for (const auto& m : *monitors) {
    const auto& monitor = *m.get<PlistDictionary>();
    const auto* id = monitor.get<std::string>("Display Identifier");
    std::string display = id ? *id : "Unknown";
    const std::string* current = layout::string(monitor.get<PlistDictionary>("Current Space"), "uuid");
    if (const PlistArray* spaces = arrayOfDictionaries(&monitor, "Spaces")) {
      for (const auto& s : *spaces) {
        MissionControlSpace r = record(*s.get<PlistDictionary>(), display);
        // Matched by UUID; a monitor without a current UUID marks no Space current.
        r.isCurrent = current && *current == r.uuid;
        out.push_back(std::move(r));
      }
    }
    if (const auto* collapsed = monitor.get<PlistDictionary>("Collapsed Space")) {
      MissionControlSpace r = record(*collapsed, display);
      r.isCollapsed = true;
      // Compares an optional, so 1 or 1.0 counts as auto-created and a missing value does not.
      r.isAutoCreated = layout::integerValue(collapsed->find("AutoCreated")) == 1;
      out.push_back(std::move(r));
    }
  }
  // The sort is stable, so records with equal ids keep monitor order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.spaceID < b.spaceID; });
  return out;
}

std::vector<MissionControlSpace> SpacesManager::getMissionControlSpaces() const {
  auto prefs = readSpacesPreferences();
  return prefs ? parseSpacesConfiguration(*prefs) : std::vector<MissionControlSpace>{};
}

// Reads the preferences anew and returns the first record with that id.
std::optional<MissionControlSpace> SpacesManager::getSpaceByID(std::int64_t spaceID) const {
  for (auto& s : getMissionControlSpaces())
    if (s.spaceID == spaceID) return s;
  return std::nullopt;
}

} // namespace noctivar::kit
