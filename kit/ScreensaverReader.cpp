/*
 * Finds which screen saver is set, reading the wallpaper index plist and the native Space tree, or
 * the "com.apple.screensaver" preferences when isSonomaOrLater is false.
 * getScreensaverForSpaceUUID picks one store record per Space. nameIn then walks that record's
 * slots in a fixed order, and NameReader turns each slot's first choice into a name.
 * getActiveScreensaver and getActiveScreensavers apply the per-Space answer over the tree's
 * monitors. A store that cannot be read, or a blob that cannot be decoded, gives nothing; only the
 * two setters throw MossplateError.
 */
#include "kit/ScreensaverReader.h"

#include <algorithm>
#include <set>

#include "kit/KitEnvironment.h"
#include "kit/MossplateError.h"
#include "kit/StoreLayout.h"
#include "kit/SystemPaths.h"
#include "kit/models/ScreenIdentifier.h"
#include "kit/models/ScreensaverType.h"

namespace noctivar::kit {
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using layout::arrayOfDictionaries;

namespace {

constexpr std::string_view kMacintosh = "com.apple.wallpaper.choice.macintosh";
constexpr std::string_view kNeptune = "com.apple.NeptuneOneExtension";

// True when the provider equals the identifier of any type in allScreensaverTypes.
bool isScreensaverProvider(std::string_view provider) {
  for (ScreensaverType t : allScreensaverTypes)
    if (providerIdentifier(t) == provider) return true;
  return false;
}

} // namespace


namespace {

// Keeps a reference to the PlistManager, so it must not outlive the reader that builds it.
struct NameReader {
  const PlistManager& pm;

  // The typed decoder runs first. If it throws or gives no name, the plain decoder runs. A null
  // choice, or one without a "Configuration" blob, gives nothing.
  std::optional<std::string> decode(const PlistDictionary* choice, bool withTypeFirst = true) const {
    const auto* data = choice ? choice->get<Bytes>("Configuration") : nullptr;
    if (!data) return std::nullopt;
    // Passing false skips the typed decoder; nameIn does this for per-display entries.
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
    // The macintosh provider needs no blob, because its name is fixed.
    if (const auto* p = choice->get<std::string>("Provider"); p && *p == kMacintosh) return "Classic Mac";
    return decode(choice, withTypeFirst);
  }
  std::optional<std::string> linked(const PlistDictionary* slot) const {
    const PlistDictionary* choice = layout::firstChoice(slot);
    if (!choice) return std::nullopt;
    const auto* p = choice->get<std::string>("Provider");
    // With no provider, or with a screen-saver provider, the blob is decoded.
    if (!p || isScreensaverProvider(*p)) return decode(choice);
    if (*p == "com.apple.wallpaper.choice.image" || *p == "com.apple.wallpaper.choice.dynamic") return "Automatic";
    // Any other provider under "com.apple.wallpaper." also reports "Automatic". Providers outside
    // that prefix are decoded.
    if (p->rfind("com.apple.wallpaper.", 0) == 0) return "Automatic";
    return decode(choice);
  }
  // Reads "Provider" on the slot itself, not on its first choice.
  static bool neptune(const PlistDictionary* linkedSlot) {
    const auto* p = layout::string(linkedSlot, "Provider");
    return p && *p == kNeptune;
  }
};

} // namespace

bool ScreensaverReader::qualifyingChoice(const PlistDictionary* slot) {
  const PlistDictionary* choice = layout::firstChoice(slot);
  if (!choice) return false;
  // A "Configuration" that is present but empty does not qualify, unless the provider is the
  // macintosh one.
  if (const auto* data = choice->get<Bytes>("Configuration"); data && !data->empty()) return true;
  const auto* p = choice->get<std::string>("Provider");
  return p && *p == kMacintosh;
}

bool ScreensaverReader::qualifies(const PlistDictionary& section) {
  // Either slot is enough.
  return qualifyingChoice(section.get<PlistDictionary>("Idle")) || qualifyingChoice(section.get<PlistDictionary>("Linked"));
}

std::optional<std::string> ScreensaverReader::getScreensaverForSpaceUUID(const std::string& spaceUUID) const {
  PlistDictionary store;
  try {
    // A missing or unreadable store gives no name.
    store = plistManager_->read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Once a record is chosen it alone answers: a qualifying "AllSpacesAndDisplays" without a name
  // gives nothing, whatever the Space's own record holds.
  const PlistDictionary* record = nullptr;
  // A qualifying "AllSpacesAndDisplays" answers for every Space, so that Space records are never
  // consulted.
  if (const auto* all = store.get<PlistDictionary>("AllSpacesAndDisplays"); all && qualifies(*all)) {
    record = all;
  } else if (const auto* spaces = store.get<PlistDictionary>("Spaces"); spaces && !spaces->empty()) {
    // Example: if "Spaces" holds "" and "A" but not "B", asking for "B" reads the "" record. If ""
    // is also absent, the answer falls through to "SystemDefault".
    record = spaces->get<PlistDictionary>(spaceUUID);
    if (!record && !spaceUUID.empty()) record = spaces->get<PlistDictionary>("");
  }
  if (!record) record = store.get<PlistDictionary>("SystemDefault");
  if (!record) return std::nullopt;
  return nameIn(*record);
}

std::optional<std::string> ScreensaverReader::getScreensaverForAllSpaces() const {
  PlistDictionary store;
  try {
    store = plistManager_->read(SystemPaths::wallpaperIndexPath());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* all = store.get<PlistDictionary>("AllSpacesAndDisplays");
  // Unlike getScreensaverForSpaceUUID, there is no qualification check: the section is read
  // whatever its slots hold.
  return all ? nameIn(*all) : std::nullopt;
}

// Tries, in order and keeping the first hit: "Idle", "Linked", then the "Default" slots, then the
// per-display entries.
std::optional<std::string> ScreensaverReader::nameIn(const PlistDictionary& chosen) const {
  const PlistDictionary* record = &chosen;
  NameReader names{*plistManager_};
  if (auto n = names.idle(record->get<PlistDictionary>("Idle"))) return n;
  if (auto n = names.linked(record->get<PlistDictionary>("Linked"))) return n;
  const PlistDictionary* dflt = record->get<PlistDictionary>("Default");
  if (auto n = names.idle(layout::dictionary(dflt, "Idle"))) return n;
  // The "Linked" slot of "Default" is decoded directly, so wallpaper providers there are not
  // reported as "Automatic" the way linked() reports them.
  if (auto n = names.decode(layout::firstChoice(layout::dictionary(dflt, "Linked")))) return n;
  if (NameReader::neptune(layout::dictionary(dflt, "Linked"))) return "Dynamic Desktop";

  const auto* displays = record->get<PlistDictionary>("Displays");
  if (!displays) return std::nullopt;
  std::set<std::string> connected;
  for (const auto& d : tree_.listDisplays())
    if (d.isConnected) connected.insert(d.uuid);
  // Connected displays come first, in the dictionary's own order, and then the rest in sorted
  // order. Example: keys X (connected), B, A are tried as X, A, B.
  std::vector<std::string> keys, rest;
  for (const auto& e : *displays) {
    // Keys that isValidDisplayKey rejects are never tried.
    if (!layout::isValidDisplayKey(e.key)) continue;
    (connected.count(e.key) ? keys : rest).push_back(e.key);
  }
  std::sort(rest.begin(), rest.end());
  keys.insert(keys.end(), rest.begin(), rest.end());
  for (const auto& key : keys) {
    const auto* entry = displays->get<PlistDictionary>(key);
    if (!entry) continue;
    // Per-display entries skip the typed decoder.
    if (auto n = names.idle(entry->get<PlistDictionary>("Idle"), false)) return n;
    if (auto n = names.decode(layout::firstChoice(entry->get<PlistDictionary>("Linked")), false)) return n;
    if (NameReader::neptune(entry->get<PlistDictionary>("Linked"))) return "Dynamic Desktop";
  }
  return std::nullopt;
}

std::optional<ScreensaverInfo> ScreensaverReader::getActiveScreensaver(const Screen* screen) const {
  auto env = KitEnvironment::current();
  // On older systems only the legacy preferences are read, and the screen argument is ignored.
  if (!env->isSonomaOrLater()) return getLegacyScreensaver();
  PlistDictionary tree = tree_.getNativeSpaceTree();
  const PlistArray* monitors = arrayOfDictionaries(&tree, "monitors");
  if (!monitors) return std::nullopt;

  // Gives the first name that firstOverCurrentSpaces yields over the monitor's current Spaces.
  auto currentName = [&](const PlistDictionary& monitor) {
    return layout::firstOverCurrentSpaces(monitor, [&](const std::string& uuid) { return getScreensaverForSpaceUUID(uuid); });
  };

  if (screen) {
    // A screen without an identifier falls through to the search over all monitors below, as if no
    // screen were given.
    if (auto id = ScreenIdentifier::from(*screen)) {
      // The screen's monitor is the one carrying its display UUID.
      auto uuid = tree_.getDisplayUUID(*screen);
      if (!uuid) return std::nullopt;
      for (const auto& m : *monitors) {
        const auto& monitor = *m.get<PlistDictionary>();
        const auto* monitorUUID = monitor.get<std::string>("uuid");
        if (!monitorUUID || *monitorUUID != *uuid) continue;
        // The name fills both name fields, with no path, and is tagged with the screen's
        // identifier.
        if (auto name = currentName(monitor)) return ScreensaverInfo{*name, *name, std::nullopt, *id};
        // Only the matching monitor answers. If it has no name, the result is nothing, and no
        // other monitor is tried.
        return std::nullopt;
      }
      return std::nullopt;
    }
  }
  // With no screen, the first monitor in tree order that yields a name wins, and the result
  // carries no identifier.
  for (const auto& m : *monitors)
    if (auto name = currentName(*m.get<PlistDictionary>())) return ScreensaverInfo{*name, *name, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::vector<std::string> ScreensaverReader::getActiveScreensavers() const {
  auto env = KitEnvironment::current();
  if (!env->isSonomaOrLater()) {
    if (auto legacy = getLegacyScreensaver()) return {legacy->name};
    return {};
  }
  // Covers every Space of every monitor, not only the current ones. The set sorts the names and
  // keeps each once.
  std::set<std::string> names;
  PlistDictionary tree = tree_.getNativeSpaceTree();
  for (const auto* monitor : SpaceTree::monitorsOf(tree)) {
    const PlistArray* spaces = arrayOfDictionaries(monitor, "spaces");
    if (!spaces) continue;
    for (const auto& s : *spaces)
      if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"))
        if (auto name = getScreensaverForSpaceUUID(*uuid)) names.insert(*name);
  }
  return {names.begin(), names.end()};
}

std::optional<ScreensaverInfo> ScreensaverReader::getLegacyScreensaver() const {
  auto env = KitEnvironment::current();
  auto prefs = env->preferences();
  // currentHost is checked before anyHost. The first scope whose "moduleDict" has a "moduleName"
  // wins.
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

void ScreensaverReader::setLegacyScreensaver(const std::string& module) const {
  auto found = SystemPaths::screensaverModuleURL(module);
  auto env = KitEnvironment::current();
  auto prefs = env->preferences();
  // An unknown module is still written, with an empty path and type 0. The value is written to
  // currentHost only, although the reader also checks anyHost.
  prefs.setValue("moduleDict",
                 PlistValue(PlistDictionary{{"moduleName", module}, {"path", found ? found->path() : ""}, {"type", 0}}),
                 "com.apple.screensaver", platform::PreferenceScope::currentHost);
  if (!prefs.synchronize("com.apple.screensaver", platform::PreferenceScope::currentHost))
    throw MossplateError::invalidConfiguration("Failed to save screensaver preference");
}

std::int64_t ScreensaverReader::getIdleTime() const {
  auto env = KitEnvironment::current();
  auto value = env->preferences().copyValue("idleTime", "com.apple.screensaver", platform::PreferenceScope::currentHost);
  // A missing or non-integer value gives 0, the same as an idle time of zero seconds.
  if (!value) return 0;
  return layout::integerValue(&*value).value_or(0);
}

void ScreensaverReader::setIdleTime(std::int64_t seconds) const {
  // Zero is accepted. A negative value is rejected before anything is written.
  if (seconds < 0) throw MossplateError::invalidConfiguration("Idle time cannot be negative");
  auto env = KitEnvironment::current();
  auto prefs = env->preferences();
  prefs.setValue("idleTime", PlistValue(seconds), "com.apple.screensaver", platform::PreferenceScope::currentHost);
  if (!prefs.synchronize("com.apple.screensaver", platform::PreferenceScope::currentHost))
    throw MossplateError::invalidConfiguration("Failed to save idle time preference");
}

} // namespace noctivar::kit
