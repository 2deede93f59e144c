/*
 * Supplies screens and window-server data from files under the kit's home, falling back to X11 and
 * then to one fixed display. SystemScreens rebuilds its entry list on every query, so edits to the
 * screens file show up at once. Number-to-UUID mapping is a linear search over those entries.
 * SystemWindowServer asks its ScreenProvider for screens and UUIDs when no spaces file or
 * preference value exists. It builds the Spaces configuration from the managed display spaces,
 * whether those were read from file or made up. Every made-up UUID comes from derivedUUID, so
 * repeated runs agree.
 */
#include "kit/SystemScreens.h"

#include <cctype>

#include "kit/StoreLayout.h"
#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "platform/plist/PlistCodec.h"
#include "platform/preferences/Preferences.h"
#include "platform/screens/Screens.h"
#include "platform/screens/X11Screens.h"

namespace noctivar::kit {

using platform::Rect;
namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

std::optional<PlistValue> readPlistFile(const fs::path& file) {
  auto bytes = platform::readFile(file);
  if (!bytes) return std::nullopt;
  try {
    return platform::parsePlist(*bytes);
  } catch (const platform::PlistError&) {
    return PlistValue(PlistArray{}); // a damaged file stands for an empty list, not for "no file"
  }
}

// UUIDs are compared after uppercasing both sides, so a file may write them in either case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Screen makeScreen(std::uint32_t number, Rect frame, std::string name) {
  Screen s;
  s.deviceDescription.set("NSScreenNumber", static_cast<std::int64_t>(number));
  s.frame = frame;
  s.localizedName = std::move(name);
  return s;
}

std::uint32_t numberOf(const Screen& s) {
  auto n = layout::integerValue(s.deviceDescription.find("NSScreenNumber"));
  // Gives 0 for a number that is absent, not positive or beyond 32 bits. displayID() also returns
  // 0 for an unknown UUID.
  return n && *n > 0 && *n <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(*n) : 0;
}

} // namespace

SystemScreens::SystemScreens(fs::path file, std::string hostID, bool usePlatform)
    : file_(std::move(file)), hostID_(std::move(hostID)), usePlatform_(usePlatform) {}

std::string SystemScreens::standInDisplayUUID(const std::string& hostID) {
  return SystemWindowServer::derivedUUID("display:" + hostID);
}

std::vector<SystemScreens::Entry> SystemScreens::entries() {
  std::vector<Entry> out;
  // Once a screens file exists it alone decides, even with no usable entry. A damaged file reads
  // as an empty list, so this returns no screens, and neither X11 nor the fixed display is tried.
  if (auto root = readPlistFile(file_)) {
    if (const auto* list = root->get<PlistArray>()) {
      for (const PlistValue& v : *list) {
        const auto* d = v.get<PlistDictionary>();
        if (!d) continue;
        auto number = layout::integerValue(d->find("NSScreenNumber"));
        // Entries without a number from 1 to 2^32-1 are dropped, since numberOf and displayID work
        // by that number.
        if (!number || *number <= 0 || *number > 0xFFFFFFFFLL) continue;
        Rect frame;
        // A frame is taken only from exactly four elements. A non-number element counts as 0, and
        // any other shape leaves the frame default-constructed.
        if (const auto* f = d->get<PlistArray>("Frame"); f && f->size() == 4) {
          frame = Rect{layout::numberValue(&(*f)[0]).value_or(0), layout::numberValue(&(*f)[1]).value_or(0),
                       layout::numberValue(&(*f)[2]).value_or(0), layout::numberValue(&(*f)[3]).value_or(0)};
        }
        const auto* name = d->get<std::string>("Name");
        // From the file a screen is attached and not main unless it says otherwise. Without "Name"
        // it is called "Display <number>".
        Entry e{makeScreen(static_cast<std::uint32_t>(*number), frame,
                           name ? *name : "Display " + std::to_string(*number)),
                std::nullopt, false, true};
        if (const auto* uuid = d->get<std::string>("UUID")) e.uuid = upper(*uuid);
        if (const auto* main = d->get<bool>("Main")) e.main = *main;
        if (const auto* attached = d->get<bool>("Attached")) e.attached = *attached;
        out.push_back(std::move(e));
      }
    }
    return out;
  }
  if (usePlatform_) {
    if (auto* x11 = dynamic_cast<platform::X11Screens*>(&platform::Screens::system())) {
      for (std::uint32_t id : x11->displayIDs()) {
        auto bounds = x11->displayBounds(id).value_or(platform::Rect{});
        Entry e{makeScreen(id, Rect{bounds.x, bounds.y, bounds.width, bounds.height}, "Display " + std::to_string(id)),
                x11->displayUUID(id), out.empty(), true};
        out.push_back(std::move(e));
      }
    }
  }
  // Reached without a file when platform screens are off or give none. The result is one attached,
  // main 1920x1080 display at the origin, whose UUID follows from the host id.
  if (out.empty())
    out.push_back(Entry{makeScreen(1, Rect{0, 0, 1920, 1080}, "Display"), standInDisplayUUID(hostID_), true, true});
  return out;
}

std::vector<Screen> SystemScreens::screens() {
  std::vector<Screen> out;
  for (auto& e : entries())
    if (e.attached) out.push_back(std::move(e.screen));
  return out;
}

std::optional<Screen> SystemScreens::mainScreen() {
  auto all = entries();
  // An attached main screen comes first. Failing that, the first attached one is used. Detached
  // entries never count.
  for (auto& e : all)
    if (e.attached && e.main) return std::move(e.screen);
  for (auto& e : all)
    if (e.attached) return std::move(e.screen);
  return std::nullopt;
}

std::uint32_t SystemScreens::displayID(const std::string& displayUUID) {
  std::string wanted = upper(displayUUID);
  for (const auto& e : entries())
    if (e.uuid && *e.uuid == wanted) return numberOf(e.screen);
  return 0;
}

std::optional<std::string> SystemScreens::displayUUID(std::uint32_t displayID) {
  // The first entry with that number wins. If it has no UUID the result is nullopt, even when a
  // later entry shares the number.
  for (const auto& e : entries())
    if (numberOf(e.screen) == displayID) return e.uuid;
  return std::nullopt;
}

SystemWindowServer::SystemWindowServer(fs::path spacesFile, fs::path home, std::string hostID,
                                       std::shared_ptr<ScreenProvider> screens)
    : spacesFile_(std::move(spacesFile)), home_(std::move(home)), hostID_(std::move(hostID)),
      screens_(std::move(screens)) {}

std::string SystemWindowServer::derivedUUID(const std::string& name) {
  // Uppercase hex of the SHA-256 of the name, with the first 32 digits grouped 8-4-4-4-12. The
  // "display:" and "space:" prefixes used by callers keep the two kinds apart.
  std::string hex = upper(platform::sha256Hex(name));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

PlistValue SystemWindowServer::copyManagedDisplaySpaces() {
  // A stored file is returned as read, whatever its shape. A damaged one comes back as an empty
  // array.
  if (auto stored = readPlistFile(spacesFile_)) return *stored;
  // One Space per screen, the current one, with ids counting from 1 in screen order.
  PlistArray displays;
  std::int64_t id = 0;
  for (const Screen& s : screens_->screens()) {
    // Screens without a UUID are skipped and take no id. With screens A, B and C where B has none,
    // A gets 1 and C gets 2.
    auto uuid = screens_->displayUUID(numberOf(s));
    if (!uuid) continue;
    ++id;
    PlistDictionary space{{"id64", id}, {"ManagedSpaceID", id}, {"uuid", derivedUUID("space:" + *uuid)}};
    displays.push_back(PlistDictionary{{"Display Identifier", *uuid},
                                       {"Spaces", PlistArray{PlistValue(space)}},
                                       {"Current Space", PlistDictionary{{"id64", id}}}});
  }
  return displays;
}

std::optional<PlistValue> SystemWindowServer::copyDisplaySets() {
  platform::Preferences preferences(home_, hostID_);
  if (auto stored = preferences.copyValue("DisplaySets", "com.apple.windowserver.displays",
                                          platform::PreferenceScope::currentHost))
    return stored;
  PlistArray config;
  PlistDictionary underscan;
  for (const Screen& s : screens_->screens()) {
    auto uuid = screens_->displayUUID(numberOf(s));
    if (!uuid) continue;
    config.push_back(PlistDictionary{
        {"UUID", *uuid},
        {"CurrentInfo", PlistDictionary{{"Wide", static_cast<std::int64_t>(s.frame.width)},
                                        {"High", static_cast<std::int64_t>(s.frame.height)},
                                        {"Hz", 60},
                                        {"Scale", 1}}}});
    underscan.set(*uuid, PlistDictionary{});
  }
  // No screen with a UUID means no display sets at all, not an empty configuration.
  if (config.empty()) return std::nullopt;
  return PlistValue(PlistDictionary{
      {"Configs", PlistArray{PlistValue(PlistDictionary{{"ConfigVersion", 1}, {"DisplayConfig", config}})}},
      {"Underscan", underscan}});
}

} // namespace noctivar::kit

namespace noctivar::kit {

std::optional<PlistValue> SystemWindowServer::copySpacesConfiguration() {
  platform::Preferences preferences(home_, hostID_);
  if (auto stored = preferences.copyValue("SpacesDisplayConfiguration", "com.apple.spaces",
                                          platform::PreferenceScope::anyHost))
    return stored;
  PlistValue answer = copyManagedDisplaySpaces();
  const auto* displays = answer.get<PlistArray>();
  if (!displays) return std::nullopt;
  PlistArray monitors;
  for (const PlistValue& v : *displays) {
    const auto* display = v.get<PlistDictionary>();
    const auto* spaces = display ? display->get<PlistArray>("Spaces") : nullptr;
    if (!spaces) continue;
    // Only an id64 inside a "Current Space" dictionary marks the current Space. Any other shape
    // leaves the display without one.
    const PlistValue* currentID = layout::dictionary(display, "Current Space")
                                      ? display->get<PlistDictionary>("Current Space")->find("id64")
                                      : nullptr;
    PlistArray list;
    PlistDictionary monitor;
    // A display without an identifier still yields a monitor, only without "Display Identifier".
    if (const auto* id = display->get<std::string>("Display Identifier")) monitor.set("Display Identifier", *id);
    for (const PlistValue& s : *spaces) {
      const auto* space = s.get<PlistDictionary>();
      if (!space) continue;
      PlistDictionary entry;
      if (const PlistValue* managed = space->find("ManagedSpaceID")) entry.set("ManagedSpaceID", *managed);
      if (const auto* uuid = space->get<std::string>("uuid")) {
        entry.set("uuid", *uuid);
        const PlistValue* id64 = space->find("id64");
        // Compared as numbers, so an id stored as integer 2 matches one stored as real 2.0. A
        // Space without uuid can never become current.
        if (currentID && id64 && layout::numberValue(id64) == layout::numberValue(currentID))
          monitor.set("Current Space", PlistDictionary{{"uuid", *uuid}});
      }
      list.push_back(std::move(entry));
    }
    monitor.set("Spaces", std::move(list));
    monitors.push_back(std::move(monitor));
  }
  return PlistValue(PlistDictionary{{"Management Data", PlistDictionary{{"Monitors", monitors}}}});
}

} // namespace noctivar::kit
