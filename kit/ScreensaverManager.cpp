#include "kit/ScreensaverManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/PluginkitManager.h"
#include "kit/SpacesManager.h"
#include "kit/StoreLayout.h"
#include "kit/StoreWriter.h"
#include "kit/SystemPaths.h"
#include "kit/WindowServerDisplayManager.h"
#include "kit/models/ScreenIdentifier.h"

namespace noctivar::kit {
namespace fs = std::filesystem;
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

using layout::arrayOfDictionaries;

namespace {

constexpr double kAgentSettleSeconds = 3.0;
constexpr std::string_view kMacintosh = "com.apple.wallpaper.choice.macintosh";
constexpr std::string_view kNeptune = "com.apple.NeptuneOneExtension";

bool isNumber(const PlistValue* v) { return v && (v->is<std::int64_t>() || v->is<double>()); }

// Numeric comparison of integers and reals without losing 64-bit integer precision.
long double asLong(const PlistValue& v) {
  if (const auto* i = v.get<std::int64_t>()) return static_cast<long double>(*i);
  return static_cast<long double>(*v.get<double>());
}
bool numbersEqual(const PlistValue& a, const PlistValue& b) {
  if (a.is<std::int64_t>() && b.is<std::int64_t>()) return *a.get<std::int64_t>() == *b.get<std::int64_t>();
  return asLong(a) == asLong(b);
}

std::uint32_t screenNumber(const Screen& s) {
  auto id = ScreenIdentifier::from(s);
  return id ? id->displayID : 0;
}

bool isScreensaverProvider(std::string_view provider) {
  for (ScreensaverType t : allScreensaverTypes)
    if (providerIdentifier(t) == provider) return true;
  return false;
}

std::vector<const PlistDictionary*> monitorsOf(const PlistDictionary& tree) {
  std::vector<const PlistDictionary*> out;
  if (const PlistArray* monitors = arrayOfDictionaries(&tree, "monitors"))
    for (const auto& m : *monitors) out.push_back(m.get<PlistDictionary>());
  return out;
}

const PlistDictionary* monitorNumbered(const PlistDictionary& tree, std::int64_t displayNumber) {
  for (const auto* m : monitorsOf(tree))
    if (const auto* n = m->get<std::int64_t>("display_number"); n && *n == displayNumber) return m;
  return nullptr;
}

// Whether `path` lies under the system root's "/System/".
bool isSystemPath(const std::string& path) {
  auto env = KitEnvironment::current();
  std::string prefix = env->systemPath("/System").string() + "/";
  return path.rfind(prefix, 0) == 0;
}

// Folders with these extensions are bundles: the module scan lists them and does not enter them.
bool isPackageExtension(std::string extension) {
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> known = {"app", "appex", "bundle", "framework", "plugin", "saver",
                                              "prefpane", "kext", "xpc", "qlgenerator", "mdimporter"};
  return known.count(extension) > 0;
}

} // namespace

static PlistDictionary validDisplayKeysOnly(const PlistDictionary& displays);

// ---------------------------------------------------------------- layout helpers

bool ScreensaverManager::isAllSpacesMode(const PlistDictionary& store) {
  const auto* spaces = store.get<PlistDictionary>("Spaces");
  return !spaces || spaces->empty();
}

std::optional<PlistDictionary> ScreensaverManager::extractDesktopConfiguration(const PlistDictionary& section) {
  if (const auto* desktop = section.get<PlistDictionary>("Desktop")) return *desktop;
  if (const auto* linked = section.get<PlistDictionary>("Linked")) return *linked;
  return std::nullopt;
}

PlistDictionary ScreensaverManager::createIdleConfiguration(const Bytes& configuration) {
  PlistDictionary choice{{"Configuration", configuration},
                         {"Files", PlistArray{}},
                         {"Provider", "com.apple.wallpaper.choice.screen-saver"}};
  PlistDictionary content{{"Choices", PlistArray{PlistValue(choice)}}};
  auto lastSet = layout::now();
  auto lastUse = layout::now();
  return PlistDictionary{{"Content", content}, {"LastSet", lastSet}, {"LastUse", lastUse}};
}

bool ScreensaverManager::isValidDisplayKey(std::string_view key) {
  // ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$, case-insensitive
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= key.size() || key[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < groups[g]; ++k, ++i)
      if (i >= key.size() || !std::isxdigit(static_cast<unsigned char>(key[i]))) return false;
  }
  return i == key.size();
}

static PlistDictionary validDisplayKeysOnly(const PlistDictionary& displays) {
  PlistDictionary out;
  for (const auto& entry : displays)
    if (ScreensaverManager::isValidDisplayKey(entry.key)) out.set(entry.key, entry.value);
  return out;
}

// ---------------------------------------------------------------- displays

std::int64_t ScreensaverManager::getDisplayArrangement(std::uint32_t displayID) const {
  auto env = KitEnvironment::current();
  if (!env->screens) return -1;
  auto screens = env->screens->screens();
  for (size_t i = 0; i < screens.size(); ++i)
    if (screenNumber(screens[i]) == displayID) return static_cast<std::int64_t>(i);
  return -1;
}

std::tuple<std::optional<std::uint32_t>, std::optional<platform::Rect>, bool, std::optional<std::string>>
ScreensaverManager::findMatchingScreen(const std::string& uuid, const std::vector<Screen>& activeScreens) const {
  auto env = KitEnvironment::current();
  if (!isValidDisplayKey(uuid) || !env->screens) return {std::nullopt, std::nullopt, false, std::nullopt};
  std::uint32_t id = env->screens->displayID(uuid);
  if (id == 0) return {std::nullopt, std::nullopt, false, std::nullopt};
  auto main = env->screens->mainScreen();
  for (const Screen& s : activeScreens) {
    if (screenNumber(s) != id) continue;
    bool isMain = main && screenNumber(*main) == id;
    return {id, s.frame, isMain, s.localizedName};
  }
  return {id, std::nullopt, false, std::nullopt};
}

std::vector<DisplayInfo> ScreensaverManager::listDisplays() { return knownDisplays(); }

std::vector<DisplayInfo> ScreensaverManager::knownDisplays() const {
  auto env = KitEnvironment::current();
  auto configs = WindowServerDisplayManager::shared().getWindowServerDisplays();
  auto known = WindowServerDisplayManager::shared().getAllKnownDisplayUUIDs();
  std::vector<Screen> screens = env->screens ? env->screens->screens() : std::vector<Screen>{};
  std::vector<DisplayInfo> out;
  for (const std::string& uuid : known) {
    DisplayInfo d;
    d.uuid = uuid;
    auto [id, frame, isMain, name] = findMatchingScreen(uuid, screens);
    d.displayID = id;
    d.frame = frame;
    d.isMain = isMain;
    d.isConnected = id && *id != 0;
    d.displayName = name;
    for (const auto& c : configs) {
      if (c.uuid != uuid) continue;
      d.resolution = c.resolution;
      d.refreshRate = c.refreshRate;
      d.scale = c.scale;
      d.configVersion = c.configVersion;
      break;
    }
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.isConnected != b.isConnected) return a.isConnected;
    return a.uuid < b.uuid;
  });
  return out;
}

std::optional<std::string> ScreensaverManager::getDisplayUUID(const Screen& screen) {
  auto id = ScreenIdentifier::from(screen);
  if (!id) return std::nullopt;
  for (const auto& d : listDisplays())
    if (d.displayID && *d.displayID == id->displayID) return d.uuid;
  return std::nullopt;
}

std::string ScreensaverManager::getDisplayName(const std::string& uuid) const {
  auto env = KitEnvironment::current();
  if (!isValidDisplayKey(uuid)) return uuid;
  if (env->screens) {
    std::uint32_t id = env->screens->displayID(uuid);
    if (id != 0) {
      auto main = env->screens->mainScreen();
      for (const Screen& s : env->screens->screens()) {
        if (screenNumber(s) != id) continue;
        return s.localizedName + (main && screenNumber(*main) == id ? " (Main)" : "");
      }
    }
  }
  DisplayInfo shortName;
  shortName.uuid = uuid;
  return "Display " + shortName.shortUUID();
}

std::optional<std::string> ScreensaverManager::displayUUIDOf(const Screen* screen) {
  if (!screen) return std::nullopt;
  return getDisplayUUID(*screen);
}

// ---------------------------------------------------------------- Spaces

PlistDictionary ScreensaverManager::getNativeSpaceTree() {
  auto env = KitEnvironment::current();
  PlistArray monitors;
  PlistValue answer = env->windowServer ? env->windowServer->copyManagedDisplaySpaces() : PlistValue(PlistArray{});
  const PlistArray* displays = arrayOfDictionaries(&answer);
  if (!displays) return PlistDictionary{{"monitors", monitors}};

  // Displays whose first Space has an "id64" come first, ordered by it; the others keep their
  // order after them (a strict weak order, unlike "comparable only when both have one").
  struct Keyed {
    const PlistDictionary* display;
    const PlistValue* firstID;
  };
  std::vector<Keyed> sorted;
  for (const auto& d : *displays) {
    const auto* display = d.get<PlistDictionary>();
    const PlistValue* firstID = nullptr;
    if (const PlistArray* spaces = arrayOfDictionaries(display, "Spaces"); spaces && !spaces->empty()) {
      const PlistValue* id = spaces->front().get<PlistDictionary>()->find("id64");
      if (isNumber(id)) firstID = id;
    }
    sorted.push_back({display, firstID});
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
    if (!a.firstID || !b.firstID) return a.firstID && !b.firstID;
    if (a.firstID->is<std::int64_t>() && b.firstID->is<std::int64_t>())
      return *a.firstID->get<std::int64_t>() < *b.firstID->get<std::int64_t>();
    return asLong(*a.firstID) < asLong(*b.firstID);
  });

  std::int64_t counter = 1;
  for (const Keyed& k : sorted) {
    const PlistDictionary& display = *k.display;
    const auto* identifier = display.get<std::string>("Display Identifier");
    const PlistArray* spaces = arrayOfDictionaries(&display, "Spaces");
    const PlistValue* currentID = layout::dictionary(&display, "Current Space")
                                      ? display.get<PlistDictionary>("Current Space")->find("id64")
                                      : nullptr;
    if (!identifier || !spaces || !isNumber(currentID)) continue;

    std::string id = *identifier;
    if (id == "Main" && env->screens) {
      if (auto main = env->screens->mainScreen())
        if (auto uuid = getDisplayUUID(*main)) id = *uuid;
    }
    std::uint32_t displayID = isValidDisplayKey(id) && env->screens ? env->screens->displayID(id) : 0;
    PlistArray entries;
    for (const auto& s : *spaces) {
      const auto& space = *s.get<PlistDictionary>();
      const PlistValue* id64 = space.find("id64");
      const PlistValue* managed = space.find("ManagedSpaceID");
      const auto* uuid = space.get<std::string>("uuid");
      if (!isNumber(id64) || !isNumber(managed) || !uuid) continue;
      entries.push_back(PlistDictionary{{"space_number", counter++},
                                        {"id", *id64},
                                        {"managed_id", *managed},
                                        {"uuid", *uuid},
                                        {"is_current", numbersEqual(*id64, *currentID)}});
    }
    monitors.push_back(PlistDictionary{{"name", getDisplayName(id)},
                                       {"uuid", id},
                                       {"display_number", getDisplayArrangement(displayID) + 1},
                                       {"spaces", entries}});
  }
  return PlistDictionary{{"monitors", monitors}};
}

std::vector<SpaceInfo> ScreensaverManager::getAllSpaces(bool includeHistorical) const {
  PlistDictionary store;
  try {
    store = plistManager_.read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return {};
  }
  const auto* spaces = store.get<PlistDictionary>("Spaces");
  if (!spaces) return {};
  auto missionControl = SpacesManager::shared().getMissionControlSpaces();

  std::vector<SpaceInfo> out;
  std::set<std::string> seen;
  for (const auto& entry : *spaces) {
    const auto* record = entry.value.get<PlistDictionary>();
    if (!record) continue;
    SpaceInfo info;
    info.uuid = entry.key;
    if (const auto* displays = record->get<PlistDictionary>("Displays")) info.displayUUIDs = displays->keys();
    auto match = std::find_if(missionControl.begin(), missionControl.end(),
                              [&](const MissionControlSpace& m) { return m.uuid == entry.key; });
    if (match != missionControl.end()) {
      if (match->isHistorical() && !includeHistorical) continue;
      info.spaceID = match->spaceID;
      info.displayIdentifier = match->displayIdentifier;
      info.isCurrent = match->isCurrent;
      info.isHistorical = match->isHistorical();
    } else if (entry.key.empty() || entry.key == "SystemDefault") {
      info.isHistorical = false;
    } else {
      if (!includeHistorical) continue;
      info.isHistorical = true;
    }
    seen.insert(info.uuid);
    out.push_back(std::move(info));
  }
  for (const auto& m : missionControl) {
    if (seen.count(m.uuid)) continue;
    if (m.isHistorical() && !includeHistorical) continue;
    seen.insert(m.uuid);
    out.push_back(SpaceInfo{m.uuid, {}, std::nullopt, m.spaceID, m.displayIdentifier, m.isCurrent, m.isHistorical()});
  }
  // Spaces of the display "Main" first, then those without a managed id by UUID, then the others
  // by id and UUID: a strict weak order, so that equal keys keep their order.
  std::stable_sort(out.begin(), out.end(), [](const SpaceInfo& a, const SpaceInfo& b) {
    auto key = [](const SpaceInfo& s) {
      return std::make_tuple(s.displayIdentifier != std::optional<std::string>("Main"), s.spaceID.has_value(),
                             s.spaceID.value_or(0), std::cref(s.uuid));
    };
    return key(a) < key(b);
  });
  return out;
}

std::optional<SpaceInfo> ScreensaverManager::getActiveSpace() {
  auto all = getAllSpaces(true);
  for (auto& s : all)
    if (s.isCurrent) return s;
  for (auto& s : all)
    if (s.uuid.empty()) return s;
  return std::nullopt;
}

std::optional<SpaceInfo> ScreensaverManager::getSpaceByID(std::int64_t spaceID) {
  for (auto& s : getAllSpaces(true))
    if (s.spaceID && *s.spaceID == spaceID) return s;
  return std::nullopt;
}

std::vector<SpaceInfo> ScreensaverManager::getSpacesForDisplay(const std::string& displayIdentifier,
                                                               bool includeHistorical) const {
  std::vector<SpaceInfo> out;
  for (auto& s : getAllSpaces(includeHistorical))
    if (s.displayIdentifier && *s.displayIdentifier == displayIdentifier) out.push_back(std::move(s));
  return out;
}

std::vector<SpaceInfo> ScreensaverManager::getSpacesForDisplay(const std::string& displayUUID) const {
  std::vector<SpaceInfo> out;
  for (auto& s : getAllSpaces(true))
    if (s.contains(displayUUID)) out.push_back(std::move(s));
  return out;
}

std::vector<std::string> ScreensaverManager::getAllSpaceUUIDs(std::int64_t displayNumber) {
  std::vector<std::string> out;
  PlistDictionary tree = getNativeSpaceTree();
  const PlistDictionary* monitor = monitorNumbered(tree, displayNumber);
  if (const PlistArray* spaces = arrayOfDictionaries(monitor, "spaces"))
    for (const auto& s : *spaces)
      if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"); uuid && !uuid->empty())
        out.push_back(*uuid);
  return out;
}

std::optional<std::string> ScreensaverManager::getSpaceUUID(std::int64_t displayNumber, std::int64_t spaceNumber) {
  PlistDictionary tree = getNativeSpaceTree();
  const PlistDictionary* monitor = monitorNumbered(tree, displayNumber);
  const PlistArray* spaces = arrayOfDictionaries(monitor, "spaces");
  if (!spaces) return std::nullopt;
  for (const auto& s : *spaces) {
    const auto& space = *s.get<PlistDictionary>();
    const auto* number = space.get<std::int64_t>("space_number");
    const auto* uuid = space.get<std::string>("uuid");
    if (!number || !uuid || *number != spaceNumber) continue;
    if (uuid->empty()) return std::nullopt;
    return *uuid;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- current screen saver

namespace {

struct NameReader {
  const PlistManager& pm;

  std::optional<std::string> decode(const PlistDictionary* choice, bool withTypeFirst = true) const {
    const auto* data = choice ? choice->get<Bytes>("Configuration") : nullptr;
    if (!data) return std::nullopt;
    if (withTypeFirst) {
      try {
        if (auto name = pm.decodeScreensaverConfigurationWithType(*data).name) return name;
      } catch (const std::exception&) {
      }
    }
    try {
      return pm.decodeScreensaverConfiguration(*data);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  // An "Idle" slot: "Classic Mac" for the macintosh provider, else its blob's name.
  std::optional<std::string> idle(const PlistDictionary* slot, bool withTypeFirst = true) const {
    const PlistDictionary* choice = layout::firstChoice(slot);
    if (!choice) return std::nullopt;
    if (const auto* p = choice->get<std::string>("Provider"); p && *p == kMacintosh) return "Classic Mac";
    return decode(choice, withTypeFirst);
  }
  std::optional<std::string> linked(const PlistDictionary* slot) const {
    const PlistDictionary* choice = layout::firstChoice(slot);
    if (!choice) return std::nullopt;
    const auto* p = choice->get<std::string>("Provider");
    if (!p || isScreensaverProvider(*p)) return decode(choice);
    if (*p == "com.apple.wallpaper.choice.image" || *p == "com.apple.wallpaper.choice.dynamic") return "Automatic";
    if (p->rfind("com.apple.wallpaper.", 0) == 0) return "Automatic";
    return decode(choice);
  }
  static bool neptune(const PlistDictionary* linkedSlot) {
    const auto* p = layout::string(linkedSlot, "Provider");
    return p && *p == kNeptune;
  }
};

// Whether "AllSpacesAndDisplays" answers for every Space: the first choice of its "Idle" (else its
// "Linked") slot has a non-empty configuration or is the macintosh choice.
bool qualifies(const PlistDictionary& section) {
  auto test = [](const PlistDictionary* slot) {
    const PlistDictionary* choice = layout::firstChoice(slot);
    if (!choice) return false;
    if (const auto* data = choice->get<Bytes>("Configuration"); data && !data->empty()) return true;
    const auto* p = choice->get<std::string>("Provider");
    return p && *p == kMacintosh;
  };
  return test(section.get<PlistDictionary>("Idle")) || test(section.get<PlistDictionary>("Linked"));
}

} // namespace

std::optional<std::string> ScreensaverManager::getScreensaverForSpaceUUID(const std::string& spaceUUID) const {
  PlistDictionary store;
  try {
    store = plistManager_.read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const PlistDictionary* record = nullptr;
  if (const auto* all = store.get<PlistDictionary>("AllSpacesAndDisplays"); all && qualifies(*all)) {
    record = all;
  } else if (const auto* spaces = store.get<PlistDictionary>("Spaces"); spaces && !spaces->empty()) {
    record = spaces->get<PlistDictionary>(spaceUUID);
    if (!record && !spaceUUID.empty()) record = spaces->get<PlistDictionary>("");
  }
  if (!record) record = store.get<PlistDictionary>("SystemDefault");
  if (!record) return std::nullopt;

  NameReader names{plistManager_};
  if (auto n = names.idle(record->get<PlistDictionary>("Idle"))) return n;
  if (auto n = names.linked(record->get<PlistDictionary>("Linked"))) return n;
  const PlistDictionary* dflt = record->get<PlistDictionary>("Default");
  if (auto n = names.idle(layout::dictionary(dflt, "Idle"))) return n;
  if (auto n = names.decode(layout::firstChoice(layout::dictionary(dflt, "Linked")))) return n;
  if (NameReader::neptune(layout::dictionary(dflt, "Linked"))) return "Dynamic Desktop";

  const auto* displays = record->get<PlistDictionary>("Displays");
  if (!displays) return std::nullopt;
  std::set<std::string> connected;
  for (const auto& d : knownDisplays())
    if (d.isConnected) connected.insert(d.uuid);
  std::vector<std::string> keys, rest;
  for (const auto& e : *displays) {
    if (!isValidDisplayKey(e.key)) continue;
    (connected.count(e.key) ? keys : rest).push_back(e.key);
  }
  std::sort(rest.begin(), rest.end());
  keys.insert(keys.end(), rest.begin(), rest.end());
  for (const auto& key : keys) {
    const auto* entry = displays->get<PlistDictionary>(key);
    if (!entry) continue;
    if (auto n = names.idle(entry->get<PlistDictionary>("Idle"), false)) return n;
    if (auto n = names.decode(layout::firstChoice(entry->get<PlistDictionary>("Linked")), false)) return n;
    if (NameReader::neptune(entry->get<PlistDictionary>("Linked"))) return "Dynamic Desktop";
  }
  return std::nullopt;
}

std::optional<ScreensaverInfo> ScreensaverManager::getActiveScreensaver(const Screen* screen) {
  auto env = KitEnvironment::current();
  if (!env->isSonomaOrLater()) return getLegacyScreensaver();
  PlistDictionary tree = getNativeSpaceTree();
  const PlistArray* monitors = arrayOfDictionaries(&tree, "monitors");
  if (!monitors) return std::nullopt;

  auto currentName = [&](const PlistDictionary& monitor) -> std::optional<std::string> {
    const PlistArray* spaces = arrayOfDictionaries(&monitor, "spaces");
    if (!spaces) return std::nullopt;
    for (const auto& s : *spaces) {
      const auto& space = *s.get<PlistDictionary>();
      const auto* current = space.get<bool>("is_current");
      const auto* uuid = space.get<std::string>("uuid");
      if (!current || !*current || !uuid) continue;
      if (auto name = getScreensaverForSpaceUUID(*uuid)) return name;
    }
    return std::nullopt;
  };

  if (screen) {
    if (auto id = ScreenIdentifier::from(*screen)) {
      // The screen's monitor is the one carrying its display UUID.
      auto uuid = getDisplayUUID(*screen);
      if (!uuid) return std::nullopt;
      for (const auto& m : *monitors) {
        const auto& monitor = *m.get<PlistDictionary>();
        const auto* monitorUUID = monitor.get<std::string>("uuid");
        if (!monitorUUID || *monitorUUID != *uuid) continue;
        if (auto name = currentName(monitor)) return ScreensaverInfo{*name, *name, std::nullopt, *id};
        return std::nullopt;
      }
      return std::nullopt;
    }
  }
  for (const auto& m : *monitors)
    if (auto name = currentName(*m.get<PlistDictionary>())) return ScreensaverInfo{*name, *name, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::vector<std::string> ScreensaverManager::getActiveScreensavers() {
  auto env = KitEnvironment::current();
  if (!env->isSonomaOrLater()) {
    if (auto legacy = getLegacyScreensaver()) return {legacy->name};
    return {};
  }
  std::set<std::string> names;
  PlistDictionary tree = getNativeSpaceTree();
  for (const auto* monitor : monitorsOf(tree)) {
    const PlistArray* spaces = arrayOfDictionaries(monitor, "spaces");
    if (!spaces) continue;
    for (const auto& s : *spaces)
      if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"))
        if (auto name = getScreensaverForSpaceUUID(*uuid)) names.insert(*name);
  }
  return {names.begin(), names.end()};
}

std::optional<ScreensaverInfo> ScreensaverManager::getLegacyScreensaver() const {
  auto env = KitEnvironment::current();
  auto prefs = env->preferences();
  for (auto scope : {platform::PreferenceScope::currentHost, platform::PreferenceScope::anyHost}) {
    auto value = prefs.copyValue("moduleDict", "com.apple.screensaver", scope);
    const auto* dict = value ? value->get<PlistDictionary>() : nullptr;
    const auto* name = layout::string(dict, "moduleName");
    if (!name) continue;
    const auto* path = dict->get<std::string>("path");
    return ScreensaverInfo{*name, *name, path ? std::optional<std::string>(*path) : std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

void ScreensaverManager::setLegacyScreensaver(const std::string& module) const {
  auto found = SystemPaths::screensaverModuleURL(module);
  auto env = KitEnvironment::current();
  auto prefs = env->preferences();
  prefs.setValue("moduleDict",
                 PlistValue(PlistDictionary{{"moduleName", module}, {"path", found ? found->path() : ""}, {"type", 0}}),
                 "com.apple.screensaver", platform::PreferenceScope::currentHost);
  if (!prefs.synchronize("com.apple.screensaver", platform::PreferenceScope::currentHost))
    throw MossplateError::invalidConfiguration("Failed to save screensaver preference");
}

std::int64_t ScreensaverManager::getIdleTime() {
  auto env = KitEnvironment::current();
  auto value = env->preferences().copyValue("idleTime", "com.apple.screensaver", platform::PreferenceScope::currentHost);
  if (!value) return 0;
  return layout::integerValue(&*value).value_or(0);
}

void ScreensaverManager::setIdleTime(std::int64_t seconds) {
  if (seconds < 0) throw MossplateError::invalidConfiguration("Idle time cannot be negative");
  auto env = KitEnvironment::current();
  auto prefs = env->preferences();
  prefs.setValue("idleTime", PlistValue(seconds), "com.apple.screensaver", platform::PreferenceScope::currentHost);
  if (!prefs.synchronize("com.apple.screensaver", platform::PreferenceScope::currentHost))
    throw MossplateError::invalidConfiguration("Failed to save idle time preference");
}

// ---------------------------------------------------------------- installed modules

std::vector<ScreensaverModule> ScreensaverManager::listAvailableScreensavers() {
  auto out = getAppexScreensaversFromPluginkit();
  auto traditional = getTraditionalScreensavers();
  out.insert(out.end(), traditional.begin(), traditional.end());
  return out;
}

std::vector<ScreensaverModule> ScreensaverManager::getAppexScreensaversFromPluginkit() const {
  std::vector<ScreensaverModule> out;
  std::vector<PluginkitExtension> extensions;
  try {
    extensions = PluginkitManager::shared().discoverScreensaverExtensions();
  } catch (const std::exception&) {
    return out;
  }
  for (const auto& e : extensions) {
    if (e.bundleIdentifier.find("legacyScreenSaver") != std::string::npos) continue;
    out.push_back(ScreensaverModule{e.path.lastPathComponentDeletingExtension(), e.path.lastPathComponent(), e.path,
                                    ScreensaverType::appExtension, isSystemPath(e.path.path()), std::nullopt});
  }
  return out;
}

std::vector<ScreensaverModule> ScreensaverManager::getTraditionalScreensavers() const {
  std::vector<ScreensaverModule> out;
  for (const platform::Url& folderURL : SystemPaths::screensaverModulesDirectories()) {
    fs::path folder = folderURL.path();
    std::error_code ec;
    fs::path realFolder = fs::canonical(folder, ec);
    if (ec) continue;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::string name = p.filename().string();
      bool hidden = !name.empty() && name.front() == '.';
      bool isDir = it->is_directory(ec);
      std::string extension = p.extension().string();
      if (!extension.empty()) extension.erase(0, 1);
      if (hidden || (isDir && isPackageExtension(extension))) it.disable_recursion_pending();
      if (hidden) continue;
      if (it->is_symlink(ec)) {
        // Never follow a link out of the module folder.
        fs::path target = fs::canonical(p, ec);
        if (ec) continue;
        auto rel = target.lexically_relative(realFolder);
        if (rel.empty() || *rel.begin() == "..") continue;
      }
      if (p.string().find("Default Collections") != std::string::npos) continue;
      std::string lower = extension;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != "saver") continue;
      platform::Url url = platform::Url::fromFilePath(p, isDir);
      out.push_back(ScreensaverModule{url.lastPathComponentDeletingExtension(), url.lastPathComponent(), url,
                                      ScreensaverType::traditional, isSystemPath(p.string()), std::nullopt});
    }
  }
  return out;
}

// ---------------------------------------------------------------- setting by target

ScreensaverManager::Prepared ScreensaverManager::prepare(const std::string& module) const {
  if (!SystemPaths::isPlainPathComponent(module)) throw MossplateError::screensaverNotFound(module);
  Prepared p;
  p.path = SystemPaths::wallpaperIndexPath();
  p.store = StoreWriter(plistManager_).readStoreForWrite(p.path);
  auto url = SystemPaths::screensaverModuleURL(module);
  if (!url) throw MossplateError::screensaverNotFound(module);
  p.configuration = plistManager_.createScreensaverConfiguration(*url);
  return p;
}

WriteOutcome ScreensaverManager::finish(const Prepared& prepared, PlistDictionary newStore, const std::string& module,
                                        const ScreensaverTarget& target, bool skipRestart, bool enableDebug) {
  StoreVerification verification{module, target, [this, module, target] {
                                   return verifyScreensaverConfiguration(module, target);
                                 }};
  return StoreWriter(plistManager_)
      .writeWithAutoRollback(newStore, prepared.path, !skipRestart, kAgentSettleSeconds, enableDebug, verification);
}

WriteOutcome ScreensaverManager::setScreensaver(const std::string& module, const Screen* screen, bool skipRestart,
                                                bool enableDebug) {
  auto env = KitEnvironment::current();
  if (!env->isSonomaOrLater()) {
    if (!SystemPaths::isPlainPathComponent(module)) throw MossplateError::screensaverNotFound(module);
    setLegacyScreensaver(module);
    return WriteOutcome::applied;
  }
  if (!displayUUIDOf(screen)) return setScreensaverEverywhere(module, skipRestart, enableDebug);
  return setScreensaverForDefaultSpace(module, screen, skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverEverywhere(const std::string& module, bool skipRestart, bool enableDebug) {
  Prepared p = prepare(module);
  PlistDictionary edited = modifyPlistForEverywhere(p.store, p.configuration);
  return finish(p, std::move(edited), module, ScreensaverTarget::everywhere(), skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForDefaultSpace(const std::string& module, const Screen* screen,
                                                               bool skipRestart, bool enableDebug) {
  auto displayUUID = displayUUIDOf(screen);
  Prepared p = prepare(module);
  PlistDictionary edited = modifyPlistForSpace(p.store, "", p.configuration, displayUUID);
  return finish(p, std::move(edited), module, ScreensaverTarget::space(""), skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForSpace(const std::string& module, const std::string& spaceUUID,
                                                        const Screen* screen, bool skipRestart, bool enableDebug) {
  if (spaceUUID.empty()) return setScreensaverForDefaultSpace(module, screen, skipRestart, enableDebug);
  auto displayUUID = displayUUIDOf(screen);
  Prepared p = prepare(module);
  PlistDictionary edited = modifyPlistForSpace(p.store, spaceUUID, p.configuration, displayUUID);
  return finish(p, std::move(edited), module, ScreensaverTarget::space(spaceUUID), skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForSpaceID(const std::string& module, std::int64_t spaceID,
                                                          const Screen* screen, bool skipRestart, bool enableDebug) {
  if (!SystemPaths::isPlainPathComponent(module)) throw MossplateError::screensaverNotFound(module);
  auto space = getSpaceByID(spaceID);
  if (!space) throw MossplateError::spaceNotFound();
  if (space->uuid.empty()) return setScreensaver(module, screen, skipRestart, enableDebug);
  return setScreensaverForSpace(module, space->uuid, screen, skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForDisplay(const std::string& module, std::int64_t displayNumber,
                                                          bool skipRestart, bool enableDebug) {
  Prepared p = prepare(module);
  PlistDictionary edited = modifyPlistForDisplay(p.store, displayNumber, p.configuration);
  return finish(p, std::move(edited), module, ScreensaverTarget::display(displayNumber), skipRestart, enableDebug);
}

WriteOutcome ScreensaverManager::setScreensaverForDisplaySpace(const std::string& module, std::int64_t displayNumber,
                                                               std::int64_t spaceNumber, bool skipRestart,
                                                               bool enableDebug) {
  Prepared p = prepare(module);
  auto uuid = getSpaceUUID(displayNumber, spaceNumber);
  if (!uuid) throw MossplateError::spaceNotFoundOnDisplay(displayNumber, spaceNumber);
  PlistDictionary edited = modifyPlistForSpace(p.store, *uuid, p.configuration, std::nullopt);
  return finish(p, std::move(edited), module, ScreensaverTarget::displaySpace(displayNumber, spaceNumber), skipRestart,
                enableDebug);
}

// In all-spaces mode one section serves every space and the system default: it keeps its
// desktop and takes the new idle configuration.
PlistDictionary ScreensaverManager::withAllSpacesIdle(PlistDictionary store, const Bytes& configuration) {
  PlistDictionary section{{"Type", "individual"}};
  if (const auto* all = store.get<PlistDictionary>("AllSpacesAndDisplays"))
    if (auto desktop = extractDesktopConfiguration(*all)) section.set("Desktop", *desktop);
  section.set("Idle", createIdleConfiguration(configuration));
  store.set("AllSpacesAndDisplays", section);
  store.set("SystemDefault", section);
  return store;
}

PlistDictionary ScreensaverManager::modifyPlistForEverywhere(PlistDictionary store, const Bytes& configuration) {
  if (isAllSpacesMode(store)) return withAllSpacesIdle(std::move(store), configuration);
  store.set("AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", createIdleConfiguration(configuration)}});
  PlistDictionary tree = getNativeSpaceTree();
  if (!arrayOfDictionaries(&tree, "monitors")) return modifyPlistForDefaultSpace(std::move(store), configuration);
  for (const auto* monitor : monitorsOf(tree))
    if (const auto* number = monitor->get<std::int64_t>("display_number"))
      store = modifyPlistForDisplay(std::move(store), *number, configuration);
  PlistDictionary systemDefault = layout::dictionaryOr(store, "SystemDefault", PlistDictionary{{"Type", "individual"}});
  systemDefault.set("Idle", createIdleConfiguration(configuration));
  store.set("SystemDefault", systemDefault);
  return store;
}

PlistDictionary ScreensaverManager::modifyPlistForDefaultSpace(PlistDictionary store, const Bytes& configuration) {
  if (isAllSpacesMode(store)) return withAllSpacesIdle(std::move(store), configuration);
  store.set("AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", createIdleConfiguration(configuration)}});
  if (auto* spaces = store.get<PlistDictionary>("Spaces"); spaces && !spaces->empty()) {
    PlistDictionary record = layout::dictionaryOr(*spaces, "");
    PlistDictionary dflt = layout::dictionaryOr(record, "Default", PlistDictionary{{"Type", "individual"}});
    dflt.set("Idle", createIdleConfiguration(configuration));
    record.set("Default", dflt);
    PlistDictionary displays = validDisplayKeysOnly(layout::dictionaryOr(record, "Displays"));
    auto env = KitEnvironment::current();
    if (env->screens)
      for (const Screen& s : env->screens->screens())
        if (auto uuid = getDisplayUUID(s))
          displays.set(*uuid, PlistDictionary{{"Type", "individual"}, {"Idle", createIdleConfiguration(configuration)}});
    record.set("Displays", displays);
    spaces->set("", record);
  }
  PlistDictionary systemDefault = layout::dictionaryOr(store, "SystemDefault", PlistDictionary{{"Type", "individual"}});
  systemDefault.set("Idle", createIdleConfiguration(configuration));
  store.set("SystemDefault", systemDefault);
  return store;
}

PlistDictionary ScreensaverManager::modifyPlistForSpace(PlistDictionary store, const std::string& spaceUUID,
                                                        const Bytes& configuration,
                                                        const std::optional<std::string>& displayUUID) {
  if (spaceUUID.empty()) return modifyPlistForDefaultSpace(std::move(store), configuration);
  PlistDictionary spaces = layout::dictionaryOr(store, "Spaces");
  PlistDictionary record = layout::dictionaryOr(spaces, spaceUUID);
  PlistDictionary dflt = layout::dictionaryOr(record, "Default", PlistDictionary{{"Type", "individual"}});
  dflt.set("Idle", createIdleConfiguration(configuration));
  record.set("Default", dflt);
  PlistDictionary displays = validDisplayKeysOnly(layout::dictionaryOr(record, "Displays"));
  if (displayUUID) {
    PlistDictionary entry = layout::dictionaryOr(displays, *displayUUID, PlistDictionary{{"Type", "individual"}});
    entry.set("Idle", createIdleConfiguration(configuration));
    displays.set(*displayUUID, entry);
  } else if (displays.empty()) {
    auto env = KitEnvironment::current();
    if (env->screens)
      for (const Screen& s : env->screens->screens())
        if (auto uuid = getDisplayUUID(s))
          displays.set(*uuid, PlistDictionary{{"Type", "individual"}, {"Idle", createIdleConfiguration(configuration)}});
  } else {
    for (auto& e : displays) {
      if (auto* entry = e.value.get<PlistDictionary>()) entry->set("Idle", createIdleConfiguration(configuration));
      else e.value = PlistDictionary{{"Type", "individual"}, {"Idle", createIdleConfiguration(configuration)}};
    }
  }
  record.set("Displays", displays);
  spaces.set(spaceUUID, record);
  store.set("Spaces", spaces);
  return store;
}

PlistDictionary ScreensaverManager::modifyPlistForDisplay(PlistDictionary store, std::int64_t displayNumber,
                                                          const Bytes& configuration) {
  PlistDictionary tree = getNativeSpaceTree();
  const PlistDictionary* monitor = monitorNumbered(tree, displayNumber);
  const PlistArray* monitorSpaces = arrayOfDictionaries(monitor, "spaces");
  const auto* displayUUID = layout::string(monitor, "uuid");
  if (!monitor || !monitorSpaces || !displayUUID) throw MossplateError::displayNotFound(displayNumber);
  PlistDictionary spaces = layout::dictionaryOr(store, "Spaces");
  for (const auto& s : *monitorSpaces) {
    const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid");
    if (!uuid) continue;
    PlistDictionary record = layout::dictionaryOr(spaces, *uuid);
    PlistDictionary dflt = layout::dictionaryOr(record, "Default", PlistDictionary{{"Type", "individual"}});
    dflt.set("Idle", createIdleConfiguration(configuration));
    record.set("Default", dflt);
    PlistDictionary displays = layout::dictionaryOr(record, "Displays");
    PlistDictionary entry = layout::dictionaryOr(displays, *displayUUID, PlistDictionary{{"Type", "individual"}});
    entry.set("Idle", createIdleConfiguration(configuration));
    displays.set(*displayUUID, entry);
    record.set("Displays", displays);
    spaces.set(*uuid, record);
  }
  store.set("Spaces", spaces);
  return store;
}

// ---------------------------------------------------------------- verification

bool ScreensaverManager::verifyScreensaverConfiguration(const std::string& expectedModule,
                                                        const ScreensaverTarget& target) {
  switch (target.kind) {
  case ScreensaverTarget::Kind::display: return verifyScreensaverForDisplay(expectedModule, target.displayNumber);
  case ScreensaverTarget::Kind::space: return getScreensaverForSpaceUUID(target.spaceUUID) == expectedModule;
  case ScreensaverTarget::Kind::displaySpace: {
    auto uuid = getSpaceUUID(target.displayNumber, target.spaceNumber);
    return uuid && getScreensaverForSpaceUUID(*uuid) == expectedModule;
  }
  case ScreensaverTarget::Kind::everywhere: {
    auto names = getActiveScreensavers();
    return std::find(names.begin(), names.end(), expectedModule) != names.end();
  }
  }
  return false;
}

bool ScreensaverManager::verifyScreensaverForDisplay(const std::string& expectedModule, std::int64_t displayNumber) {
  PlistDictionary tree = getNativeSpaceTree();
  const PlistArray* spaces = arrayOfDictionaries(monitorNumbered(tree, displayNumber), "spaces");
  if (!spaces || spaces->empty()) return false;
  for (const auto& s : *spaces)
    if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"))
      if (getScreensaverForSpaceUUID(*uuid) == expectedModule) return true;
  return false;
}

} // namespace noctivar::kit
