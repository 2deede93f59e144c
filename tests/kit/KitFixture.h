// One builder for consistent kit fixtures: displays with their Spaces become the screens file, the
// window server's managed display spaces, its stored display sets and the Spaces preferences, all
// under a TempKit home; wallpaper-store slots and module bundles come from the same place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "kit/KitEnvironment.h"
#include "kit/PlistManager.h"
#include "kit/SystemPaths.h"
#include "platform/fs/AtomicFile.h"
#include "platform/plist/PlistCodec.h"
#include "platform/preferences/Preferences.h"

namespace noctivar::kit::testing {

using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// One Space as the fixture writes it. uuid goes to both Spaces sources, id64 only to the window
// server's list, and managedID to both. If no Space of a display is marked current, its first
// Space is.
struct FxSpace {
  std::string uuid;
  std::int64_t id64 = 0;
  std::int64_t managedID = 0;
  bool current = false;
};

// The defaults make an attached 2560x1440 screen in the current configuration. Number 0 keeps a
// display out of the screens file, but it still appears in the display sets and, if it has Spaces,
// in both Spaces sources.
struct FxDisplay {
  std::uint32_t number = 0;     // the screen's display id; 0: known but never a screen
  std::string uuid;
  std::string name;
  bool main = false;
  bool attached = true;         // in the screen list
  std::string identifier;       // how the window server names it; empty: the UUID
  std::vector<FxSpace> spaces;
  bool inCurrentConfig = true;  // in the display sets' current configuration
  double width = 2560, height = 1440;
};

class KitFixture {
public:
  explicit KitFixture(TempKit& kit) : kit_(kit) {}

  // The returned reference points into the displays vector, so a later display() call or push_back
  // may reallocate and leave it dangling; finish setting one display before adding the next.
  FxDisplay& display(std::uint32_t number, std::string uuid, std::string name) {
    displays.push_back(FxDisplay{number, std::move(uuid), std::move(name)});
    return displays.back();
  }

  // Gives one dictionary per display with a nonzero number; each frame starts at the origin and
  // uses the display's width and height.
  PlistArray screensFile() const {
    PlistArray out;
    for (const auto& d : displays) {
      if (d.number == 0) continue;
      out.push_back(PlistDictionary{{"NSScreenNumber", static_cast<std::int64_t>(d.number)},
                                    {"UUID", d.uuid},
                                    {"Frame", PlistArray{0.0, 0.0, d.width, d.height}},
                                    {"Name", d.name},
                                    {"Main", d.main},
                                    {"Attached", d.attached}});
    }
    return out;
  }

  PlistArray managedDisplaySpaces() const {
    PlistArray out;
    for (const auto& d : displays) {
      if (d.spaces.empty()) continue;
      PlistArray spaces;
      // The first Space's id64 is the default current; any Space marked current overrides it, and
      // if several are marked, the last one wins.
      std::int64_t current = d.spaces.front().id64;
      for (const auto& s : d.spaces) {
        spaces.push_back(PlistDictionary{{"id64", s.id64}, {"ManagedSpaceID", s.managedID}, {"uuid", s.uuid}});
        if (s.current) current = s.id64;
      }
      // An empty identifier falls back to the UUID. Tests set identifier (for example to "Main")
      // to test the other way the window server names a display.
      out.push_back(PlistDictionary{{"Display Identifier", d.identifier.empty() ? d.uuid : d.identifier},
                                    {"Spaces", spaces},
                                    {"Current Space", PlistDictionary{{"id64", current}}}});
    }
    return out;
  }

  // Every display gets an entry, whatever its number or Spaces. Displays in the current
  // configuration go under ConfigVersion 1 and the rest under ConfigVersion 7. Width and height
  // are cast to integers, and Hz and Scale are fixed at 60 and 2.
  PlistDictionary displaySets() const {
    PlistArray current, older;
    PlistDictionary underscan;
    for (const auto& d : displays) {
      PlistDictionary entry{{"UUID", d.uuid},
                            {"CurrentInfo", PlistDictionary{{"Wide", static_cast<std::int64_t>(d.width)},
                                                            {"High", static_cast<std::int64_t>(d.height)},
                                                            {"Hz", 60},
                                                            {"Scale", 2}}}};
      (d.inCurrentConfig ? current : older).push_back(entry);
      // Each UUID gets an empty underscan entry, whichever configuration it sits in.
      underscan.set(d.uuid, PlistDictionary{});
    }
    // The version-1 config is always written, even when empty, so it is always the first entry of
    // Configs.
    PlistArray configs{PlistValue(PlistDictionary{{"ConfigVersion", 1}, {"DisplayConfig", current}})};
    // The older config is added only when at least one display is outside the current
    // configuration.
    if (!older.empty()) configs.push_back(PlistDictionary{{"ConfigVersion", 7}, {"DisplayConfig", older}});
    return PlistDictionary{{"Configs", configs}, {"Underscan", underscan}};
  }

  // Holds the same Spaces as managedDisplaySpaces, but the current Space is named by uuid instead
  // of id64, under Management Data/Monitors. The same first-or-last-marked rule applies.
  PlistDictionary spacesConfiguration() const {
    PlistArray monitors;
    for (const auto& d : displays) {
      if (d.spaces.empty()) continue;
      PlistArray spaces;
      std::string current = d.spaces.front().uuid;
      for (const auto& s : d.spaces) {
        spaces.push_back(PlistDictionary{{"ManagedSpaceID", s.managedID}, {"uuid", s.uuid}});
        if (s.current) current = s.uuid;
      }
      monitors.push_back(PlistDictionary{{"Display Identifier", d.identifier.empty() ? d.uuid : d.identifier},
                                         {"Current Space", PlistDictionary{{"uuid", current}}},
                                         {"Spaces", spaces}});
    }
    return PlistDictionary{{"Management Data", PlistDictionary{{"Monitors", monitors}}}};
  }

  // Writes every source the kit reads about displays and Spaces.
  void write() const {
    // Screens.plist goes straight into the kit's folder. The other three sources have their own
    // writers, so a test can rewrite one of them alone with a hand-edited or malformed value.
    writePlist(folder() / "Screens.plist", screensFile());
    writeManagedDisplaySpaces(managedDisplaySpaces());
    writeDisplaySets(displaySets());
    writeSpacesConfiguration(spacesConfiguration());
  }
  void writeManagedDisplaySpaces(const PlistValue& value) const {
    writePlist(folder() / "ManagedDisplaySpaces.plist", value);
  }
  void writeDisplaySets(const PlistValue& value) const {
    // Preferences are rooted at the TempKit home under the host name "TESTHOST". The display sets
    // use the current-host scope, the Spaces configuration the any-host scope, and each setValue
    // is followed by synchronize on the same domain and scope.
    platform::Preferences prefs(kit_.home, "TESTHOST");
    prefs.setValue("DisplaySets", value, "com.apple.windowserver.displays", platform::PreferenceScope::currentHost);
    prefs.synchronize("com.apple.windowserver.displays", platform::PreferenceScope::currentHost);
  }
  void writeSpacesConfiguration(const PlistValue& value) const {
    platform::Preferences prefs(kit_.home, "TESTHOST");
    prefs.setValue("SpacesDisplayConfiguration", value, "com.apple.spaces", platform::PreferenceScope::anyHost);
    prefs.synchronize("com.apple.spaces", platform::PreferenceScope::anyHost);
  }
  void writeStore(const PlistDictionary& store) const {
    // The store is written through the shared PlistManager to the wallpaper index path, so it
    // takes the same route the kit itself uses for that file.
    PlistManager::shared().write(store, SystemPaths::wallpaperIndexPath());
  }

  // A module bundle (a folder) under the system root or, for "~/...", the home.
  std::filesystem::path module(const std::string& path) const {
    // "~/" is matched as a prefix; the two characters are dropped and the rest goes under the
    // home. Any other path is relative to the root, so "Library/Screen Savers/Drift.saver" lands
    // at root/Library/Screen Savers/Drift.saver. Only an empty Contents folder is created.
    std::filesystem::path p = path.rfind("~/", 0) == 0 ? kit_.home / path.substr(2) : kit_.root / path;
    std::filesystem::create_directories(p / "Contents");
    return p;
  }

  // Store slots.
  static PlistDictionary choiceSlot(const std::string& provider, const Bytes& configuration) {
    // Builds one choice with the provider, the configuration bytes and an empty Files list,
    // wrapped as Content/Choices with that single entry.
    PlistDictionary choice{{"Configuration", configuration}, {"Files", PlistArray{}}, {"Provider", provider}};
    return PlistDictionary{{"Content", PlistDictionary{{"Choices", PlistArray{PlistValue(choice)}}}}};
  }
  // A screen-saver slot naming a module by its file URL.
  static PlistDictionary moduleSlot(const std::string& modulePath,
                                    const std::string& provider = "com.apple.wallpaper.choice.screen-saver") {
    // The module path becomes a directory URL (the true flag) before PlistManager turns it into
    // configuration bytes.
    return choiceSlot(provider, PlistManager::shared().createScreensaverConfiguration(
                                    platform::Url::fromFilePath(modulePath, true)));
  }
  static Bytes blob(const PlistDictionary& d) { return PlistManager::shared().createBinaryPlist(d); }

  // Screens.plist and ManagedDisplaySpaces.plist are written to this folder.
  std::filesystem::path folder() const { return kit_.home / "Library/Application Support/com.noctivar.kit"; }

  std::vector<FxDisplay> displays;

private:
  static void writePlist(const std::filesystem::path& file, const PlistValue& value) {
    std::filesystem::create_directories(file.parent_path());
    // Output is always a binary plist, written atomically once the parent directories exist.
    Bytes bytes = platform::toBinaryPlist(value);
    platform::writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // This is a reference, so the TempKit must outlive the fixture; the Spaces test class declares
  // kit before fx for that reason.
  TempKit& kit_;
};

} // namespace noctivar::kit::testing
