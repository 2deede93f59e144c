/*
 * Answers Space and display queries from sources read anew on each call. The first source is the
 * window server's managed display Spaces, turned into a numbered "monitors" tree. The second is
 * the wallpaper store's "Spaces" dictionary, merged with the Mission Control records of
 * SpacesManager. The third is the window server's display configurations, joined with the kit
 * environment's screens. A display is matched to a screen by comparing the id the screens service
 * gives its UUID with the id ScreenIdentifier derives from each screen. The per-display lookups
 * rebuild the whole native tree and pick a monitor by its "display_number".
 */
#include "kit/SpaceTree.h"

#include <algorithm>
#include <set>

#include "kit/KitEnvironment.h"
#include "kit/SpacesManager.h"
#include "kit/StoreLayout.h"
#include "kit/SystemPaths.h"
#include "kit/WindowServerDisplayManager.h"
#include "kit/models/ScreenIdentifier.h"

namespace noctivar::kit {
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using layout::arrayOfDictionaries;

namespace {

// Null counts as no number; integers and reals both count, since a plist number may decode as
// either.
bool isNumber(const PlistValue* v) { return v && (v->is<std::int64_t>() || v->is<double>()); }

// Numeric comparison of integers and reals without losing 64-bit integer precision.
long double asLong(const PlistValue& v) {
  // Precondition: `v` holds an integer or a real, as isNumber checks; the real is dereferenced
  // unchecked.
  if (const auto* i = v.get<std::int64_t>()) return static_cast<long double>(*i);
  return static_cast<long double>(*v.get<double>());
}
bool numbersEqual(const PlistValue& a, const PlistValue& b) {
  // Two integers compare directly, so equality stays exact whatever the width of long double; a
  // mixed pair goes through asLong, so 3 and 3.0 are equal.
  if (a.is<std::int64_t>() && b.is<std::int64_t>()) return *a.get<std::int64_t>() == *b.get<std::int64_t>();
  return asLong(a) == asLong(b);
}

// Gives 0 for a screen from which no identifier can be derived.
std::uint32_t screenNumber(const Screen& s) {
  auto id = ScreenIdentifier::from(s);
  return id ? id->displayID : 0;
}

} // namespace

// Empty when "monitors" is missing or any element is not a dictionary. The pointers point into
// `tree` and stay valid only while it lives unchanged.
std::vector<const PlistDictionary*> SpaceTree::monitorsOf(const PlistDictionary& tree) {
  std::vector<const PlistDictionary*> out;
  if (const PlistArray* monitors = arrayOfDictionaries(&tree, "monitors"))
    for (const auto& m : *monitors) out.push_back(m.get<PlistDictionary>());
  return out;
}

// A monitor whose "spaces" is missing or holds a non-dictionary is passed over rather than ending
// the search.
bool SpaceTree::hasSpaces(const PlistDictionary& tree) {
  for (const auto* m : monitorsOf(tree))
    if (const PlistArray* spaces = arrayOfDictionaries(m, "spaces"))
      for (const auto& s : *spaces)
        if (s.get<PlistDictionary>()->get<std::string>("uuid")) return true;
  return false;
}

// The first monitor with that number wins. "display_number" must be stored as an integer: a real
// of the same value does not match.
const PlistDictionary* SpaceTree::monitorNumbered(const PlistDictionary& tree, std::int64_t displayNumber) {
  for (const auto* m : monitorsOf(tree))
    if (const auto* n = m->get<std::int64_t>("display_number"); n && *n == displayNumber) return m;
  return nullptr;
}


// The index follows the screens service's list order, so the second screen gives 1, which
// getNativeSpaceTree turns into display number 2.
std::int64_t SpaceTree::getDisplayArrangement(std::uint32_t displayID) const {
  auto env = KitEnvironment::current();
  if (!env->screens) return -1;
  auto screens = env->screens->screens();
  for (size_t i = 0; i < screens.size(); ++i)
    if (screenNumber(screens[i]) == displayID) return static_cast<std::int64_t>(i);
  return -1;
}

std::tuple<std::optional<std::uint32_t>, std::optional<platform::Rect>, bool, std::optional<std::string>>
SpaceTree::findMatchingScreen(const std::string& uuid, const std::vector<Screen>& activeScreens) const {
  auto env = KitEnvironment::current();
  // Without a valid UUID or a screens service, nothing is known of the display.
  if (!layout::isValidDisplayKey(uuid) || !env->screens) return {std::nullopt, std::nullopt, false, std::nullopt};
  std::uint32_t id = env->screens->displayID(uuid);
  if (id == 0) return {std::nullopt, std::nullopt, false, std::nullopt};
  auto main = env->screens->mainScreen();
  for (const Screen& s : activeScreens) {
    if (screenNumber(s) != id) continue;
    bool isMain = main && screenNumber(*main) == id;
    return {id, s.frame, isMain, s.localizedName};
  }
  // The id is still returned when no active screen shows the display; only frame, main flag and
  // name stay empty.
  return {id, std::nullopt, false, std::nullopt};
}

std::vector<DisplayInfo> SpaceTree::listDisplays() const {
  auto env = KitEnvironment::current();
  auto configs = WindowServerDisplayManager::shared().getWindowServerDisplays();
  auto known = WindowServerDisplayManager::shared().getAllKnownDisplayUUIDs();
  std::vector<Screen> screens = env->screens ? env->screens->screens() : std::vector<Screen>{};
  std::vector<DisplayInfo> out;
  // One entry per UUID the window server knows, connected or not.
  for (const std::string& uuid : known) {
    DisplayInfo d;
    d.uuid = uuid;
    auto [id, frame, isMain, name] = findMatchingScreen(uuid, screens);
    d.displayID = id;
    d.frame = frame;
    d.isMain = isMain;
    // A display counts as connected once the screens service maps its UUID to an id, even when no
    // current screen shows it.
    d.isConnected = id && *id != 0;
    d.displayName = name;
    // The first configuration with the same UUID supplies the mode fields; a display with none
    // keeps them unset.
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
  // Connected displays come first, each group in UUID order.
  std::stable_sort(out.begin(), out.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.isConnected != b.isConnected) return a.isConnected;
    return a.uuid < b.uuid;
  });
  return out;
}

// Rebuilds the full display list on each call, then takes the first display whose id equals the
// screen's.
std::optional<std::string> SpaceTree::getDisplayUUID(const Screen& screen) const {
  auto id = ScreenIdentifier::from(screen);
  if (!id) return std::nullopt;
  for (const auto& d : listDisplays())
    if (d.displayID && *d.displayID == id->displayID) return d.uuid;
  return std::nullopt;
}

std::string SpaceTree::getDisplayName(const std::string& uuid) const {
  auto env = KitEnvironment::current();
  // A key that is not a UUID, such as "Main", is returned unchanged as its own name.
  if (!layout::isValidDisplayKey(uuid)) return uuid;
  if (env->screens) {
    std::uint32_t id = env->screens->displayID(uuid);
    if (id != 0) {
      auto main = env->screens->mainScreen();
      for (const Screen& s : env->screens->screens()) {
        if (screenNumber(s) != id) continue;
        // The main screen's name gets " (Main)" appended.
        return s.localizedName + (main && screenNumber(*main) == id ? " (Main)" : "");
      }
    }
  }
  // Used when the display is not on screen now.
  DisplayInfo shortName;
  shortName.uuid = uuid;
  return "Display " + shortName.shortUUID();
}

std::optional<std::string> SpaceTree::displayUUIDOf(const Screen* screen) const {
  if (!screen) return std::nullopt;
  return getDisplayUUID(*screen);
}
// ---------------------------------------------------------------- Spaces

PlistDictionary SpaceTree::getNativeSpaceTree() const {
  auto env = KitEnvironment::current();
  PlistArray monitors;
  // Without a window server, or when the answer is not an array of dictionaries, the tree has an
  // empty "monitors" list.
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
    // When either lacks an id, `a` precedes `b` only if `a` has one and `b` does not. Two without
    // ids compare equal, so the stable sort keeps their order.
    if (!a.firstID || !b.firstID) return a.firstID && !b.firstID;
    if (a.firstID->is<std::int64_t>() && b.firstID->is<std::int64_t>())
      return *a.firstID->get<std::int64_t>() < *b.firstID->get<std::int64_t>();
    return asLong(*a.firstID) < asLong(*b.firstID);
  });

  // Numbering runs across the whole tree: displays with two and three Spaces give 1–2 and 3–5.
  std::int64_t counter = 1;
  for (const Keyed& k : sorted) {
    const PlistDictionary& display = *k.display;
    const auto* identifier = display.get<std::string>("Display Identifier");
    const PlistArray* spaces = arrayOfDictionaries(&display, "Spaces");
    const PlistValue* currentID = layout::dictionary(&display, "Current Space")
                                      ? display.get<PlistDictionary>("Current Space")->find("id64")
                                      : nullptr;
    // A display lacking an identifier, a Spaces array or a numeric current "id64" is dropped, and
    // its Spaces take no numbers.
    if (!identifier || !spaces || !isNumber(currentID)) continue;

    std::string id = *identifier;
    // "Main" becomes the main screen's UUID when one is found; otherwise it stays "Main", fails
    // the UUID check and gets display id 0.
    if (id == "Main" && env->screens) {
      if (auto main = env->screens->mainScreen())
        if (auto uuid = getDisplayUUID(*main)) id = *uuid;
    }
    std::uint32_t displayID = layout::isValidDisplayKey(id) && env->screens ? env->screens->displayID(id) : 0;
    PlistArray entries;
    for (const auto& s : *spaces) {
      const auto& space = *s.get<PlistDictionary>();
      const PlistValue* id64 = space.find("id64");
      const PlistValue* managed = space.find("ManagedSpaceID");
      const auto* uuid = space.get<std::string>("uuid");
      // A Space without numeric ids or a UUID is skipped without taking a number.
      if (!isNumber(id64) || !isNumber(managed) || !uuid) continue;
      // "is_current" compares numerically, so integer and real encodings of the same id match.
      entries.push_back(PlistDictionary{{"space_number", counter++},
                                        {"id", *id64},
                                        {"managed_id", *managed},
                                        {"uuid", *uuid},
                                        {"is_current", numbersEqual(*id64, *currentID)}});
    }
    // An arrangement of -1 (display not among the screens) gives display number 0.
    monitors.push_back(PlistDictionary{{"name", getDisplayName(id)},
                                       {"uuid", id},
                                       {"display_number", getDisplayArrangement(displayID) + 1},
                                       {"spaces", entries}});
  }
  return PlistDictionary{{"monitors", monitors}};
}

std::vector<SpaceInfo> SpaceTree::getAllSpaces(bool includeHistorical) const {
  PlistDictionary store;
  try {
    // An unreadable store yields no Spaces rather than an error.
    store = plistManager_->read(SystemPaths::wallpaperIndexPath());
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
    // Store keys known to Mission Control take its id, display and current flag; historical ones
    // are dropped unless requested.
    if (match != missionControl.end()) {
      if (match->isHistorical() && !includeHistorical) continue;
      info.spaceID = match->spaceID;
      info.displayIdentifier = match->displayIdentifier;
      info.isCurrent = match->isCurrent;
      info.isHistorical = match->isHistorical();
    } else if (entry.key.empty() || entry.key == "SystemDefault") {
      info.isHistorical = false;
    } else {
      // Any other store key unknown to Mission Control counts as historical.
      if (!includeHistorical) continue;
      info.isHistorical = true;
    }
    seen.insert(info.uuid);
    out.push_back(std::move(info));
  }
  // Mission Control Spaces absent from the store are appended. `seen` keeps one entry per UUID.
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
      // False sorts before true, so a Space on "Main" with id 5 precedes one elsewhere with id 1.
      // Among the rest, Spaces without an id sort first, by UUID.
      return std::make_tuple(s.displayIdentifier != std::optional<std::string>("Main"), s.spaceID.has_value(),
                             s.spaceID.value_or(0), std::cref(s.uuid));
    };
    return key(a) < key(b);
  });
  return out;
}

// The current Space wins; otherwise the empty-key store record stands in.
std::optional<SpaceInfo> SpaceTree::getActiveSpace() const {
  auto all = getAllSpaces(true);
  for (auto& s : all)
    if (s.isCurrent) return s;
  for (auto& s : all)
    if (s.uuid.empty()) return s;
  return std::nullopt;
}

// Historical Spaces are included, so an id no longer shown by Mission Control can still match.
std::optional<SpaceInfo> SpaceTree::getSpaceByID(std::int64_t spaceID) const {
  for (auto& s : getAllSpaces(true))
    if (s.spaceID && *s.spaceID == spaceID) return s;
  return std::nullopt;
}

// Matches the Mission Control display identifier; Spaces known only from the store have none and
// never match.
std::vector<SpaceInfo> SpaceTree::getSpacesForDisplay(const std::string& displayIdentifier,
                                                               bool includeHistorical) const {
  std::vector<SpaceInfo> out;
  for (auto& s : getAllSpaces(includeHistorical))
    if (s.displayIdentifier && *s.displayIdentifier == displayIdentifier) out.push_back(std::move(s));
  return out;
}

// Includes historical Spaces.
std::vector<SpaceInfo> SpaceTree::getSpacesForDisplay(const std::string& displayUUID) const {
  std::vector<SpaceInfo> out;
  for (auto& s : getAllSpaces(true))
    if (s.contains(displayUUID)) out.push_back(std::move(s));
  return out;
}

// Empty when no monitor has that number; Spaces with an empty UUID are left out.
std::vector<std::string> SpaceTree::getAllSpaceUUIDs(std::int64_t displayNumber) const {
  std::vector<std::string> out;
  PlistDictionary tree = getNativeSpaceTree();
  const PlistDictionary* monitor = monitorNumbered(tree, displayNumber);
  if (const PlistArray* spaces = arrayOfDictionaries(monitor, "spaces"))
    for (const auto& s : *spaces)
      if (const auto* uuid = s.get<PlistDictionary>()->get<std::string>("uuid"); uuid && !uuid->empty())
        out.push_back(*uuid);
  return out;
}

// `spaceNumber` is the tree-wide number, not the position on the display: on a second display
// after two Spaces, the first Space is number 3.
std::optional<std::string> SpaceTree::getSpaceUUID(std::int64_t displayNumber, std::int64_t spaceNumber) const {
  PlistDictionary tree = getNativeSpaceTree();
  const PlistDictionary* monitor = monitorNumbered(tree, displayNumber);
  const PlistArray* spaces = arrayOfDictionaries(monitor, "spaces");
  if (!spaces) return std::nullopt;
  for (const auto& s : *spaces) {
    const auto& space = *s.get<PlistDictionary>();
    const auto* number = space.get<std::int64_t>("space_number");
    const auto* uuid = space.get<std::string>("uuid");
    if (!number || !uuid || *number != spaceNumber) continue;
    // A matching Space with an empty UUID ends the search with nothing.
    if (uuid->empty()) return std::nullopt;
    return *uuid;
  }
  return std::nullopt;
}

} // namespace noctivar::kit
