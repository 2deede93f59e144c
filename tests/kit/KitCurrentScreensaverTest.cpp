/*
 * Tests how ScreensaverManager finds the current screen saver in a wallpaper store written into a
 * temporary kit. It covers the order in which store sections and display entries are searched, the
 * answer for one screen and for all screens, and the legacy preferences path with idle time on an
 * older system. SetUp declares three displays before every test: A and B are connected with two
 * Spaces each, and OLD is known but not attached. Each case then replaces only the store through
 * `writeStore`, leaving the display records in place. The helper functions build store slots
 * (module, bare provider, video) with the fixture's slot builders.
 */
#include "kit/MossplateError.h"
#include "kit/ScreensaverManager.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::KitFixture;
using noctivar::kit::testing::TempKit;

namespace {

const std::string A = "FFFFFFFF-0000-0000-0000-00000000000A"; // connected, sorts last
const std::string B = "BBBBBBBB-0000-0000-0000-00000000000B"; // connected
const std::string OLD = "00000000-0000-0000-0000-000000000000"; // known, never connected

// These two provider identifiers are the ones the search treats specially: kSaver is the default
// for module slots, and kMac names "Classic Mac".
const std::string kSaver = "com.apple.wallpaper.choice.screen-saver";
const std::string kMac = "com.apple.wallpaper.choice.macintosh";

// A module slot points at the named ".saver" under /Library/Screen Savers, so its decoded name is
// `name`.
PlistDictionary module(const std::string& name, const std::string& provider = kSaver) {
  return KitFixture::moduleSlot("/Library/Screen Savers/" + name + ".saver", provider);
}
// With no configuration bytes, the slot names nothing when decoded.
PlistDictionary slot(const std::string& provider, Bytes configuration = {}) {
  return KitFixture::choiceSlot(provider, std::move(configuration));
}
// The configuration matches what the manager writes for an extensionless URL, so it decodes to
// "Sequoia Video (automatic)".
PlistDictionary videoSlot(const std::string& provider) {
  return slot(provider, KitFixture::blob(PlistDictionary{
                            {"values", PlistDictionary{{"appearance", "automatic"}, {"picker", PlistDictionary{{"id", 0}}}}}}));
}
// The screen carries only its NSScreenNumber, which is matched against the first argument given to
// `fx.display`.
Screen screenNumbered(std::uint32_t n) {
  Screen s;
  s.deviceDescription.set("NSScreenNumber", static_cast<std::int64_t>(n));
  return s;
}

// Members are built in declaration order, so `kit` exists before `fx` takes a reference to it.
class CurrentScreensaver : public ::testing::Test {
protected:
  TempKit kit;
  KitFixture fx{kit};
  ScreensaverManager manager;

  void SetUp() override {
    // The last field of a Space marks the one currently shown. For display B that is SPACE-4,
    // which the per-screen test relies on.
    auto& a = fx.display(1, A, "One");
    a.main = true;
    a.spaces = {{"SPACE-1", 1, 1, true}, {"SPACE-2", 2, 2}};
    auto& b = fx.display(2, B, "Two");
    b.spaces = {{"SPACE-3", 3, 3}, {"SPACE-4", 4, 4, true}};
    // OLD is neither attached nor in the current configuration, so it counts as known but never
    // connected.
    auto& old = fx.display(0, OLD, "");
    old.attached = false;
    old.inCurrentConfig = false;
    // Writes the display records only after every edit above has been made.
    fx.write();
  }
};

// Each case rewrites the store and looks up one Space UUID. Together the cases show which section
// answers first and which providers are decoded, named outright or skipped.
TEST_F(CurrentScreensaver, NameSearchSteps) {
  // Bytes given to the app's own extension slot; a store that picks them must yield no name.
  Bytes ours = toBytes("noctivar");
  struct Case {
    const char* name;
    PlistDictionary store;
    std::string space;
    std::optional<std::string> expected;
  } cases[] = {
      {"all spaces idle", {{"AllSpacesAndDisplays", PlistDictionary{{"Idle", module("Drift")}}}}, "SPACE-1", "Drift"},
      {"all spaces passed over when empty and not the macintosh choice",
       {{"AllSpacesAndDisplays", PlistDictionary{{"Idle", slot(kSaver)}, {"Linked", slot("x")}}},
        {"Spaces", PlistDictionary{{"SPACE-1", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Flurry")}}}}}}}},
       "SPACE-1", "Flurry"},
      {"a qualifying all-spaces section without a name answers nothing",
       {{"AllSpacesAndDisplays", PlistDictionary{{"Idle", slot("com.noctivar.app.extension", ours)}}},
        {"SystemDefault", PlistDictionary{{"Idle", module("Drift")}}}},
       "SPACE-1", std::nullopt},
      {"a qualifying all-spaces section without a name answers nothing, whatever the Space names",
       {{"AllSpacesAndDisplays", PlistDictionary{{"Idle", slot("com.noctivar.app.extension", ours)}}},
        {"Spaces", PlistDictionary{{"SPACE-1", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Flurry")}}}}}}}},
       "SPACE-1", std::nullopt},
      {"the all-spaces section outranks a Space's own other choice",
       {{"AllSpacesAndDisplays", PlistDictionary{{"Idle", module("Drift")}}},
        {"Spaces", PlistDictionary{{"S", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Flurry")}}}}},
                                   {"", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Flurry")}}}}}}}},
       "S", "Drift"},
      {"idle macintosh", {{"SystemDefault", PlistDictionary{{"Idle", slot(kMac)}}}}, "", "Classic Mac"},
      {"linked macintosh is decoded", {{"SystemDefault", PlistDictionary{{"Linked", module("Drift", kMac)}}}}, "", "Drift"},
      {"linked aerials is decoded",
       {{"SystemDefault", PlistDictionary{{"Linked", videoSlot("com.apple.wallpaper.choice.aerials")}}}}, "",
       "Sequoia Video (automatic)"},
      {"linked image is automatic",
       {{"SystemDefault", PlistDictionary{{"Linked", module("Drift", "com.apple.wallpaper.choice.image")}}}}, "", "Automatic"},
      {"linked system provider is automatic",
       {{"SystemDefault", PlistDictionary{{"Linked", module("Drift", "com.apple.wallpaper.choice.sky")}}}}, "", "Automatic"},
      {"linked other provider is decoded", {{"SystemDefault", PlistDictionary{{"Linked", module("Drift", "org.x")}}}}, "", "Drift"},
      {"space without entry uses the default space",
       {{"Spaces", PlistDictionary{{"", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Flurry")}}}}}}}},
       "SPACE-9", "Flurry"},
      {"default linked decoded",
       {{"Spaces", PlistDictionary{{"S", PlistDictionary{{"Default", PlistDictionary{{"Linked", module("Drift", "org.x")}}}}}}}},
       "S", "Drift"},
      {"default linked neptune",
       {{"Spaces", PlistDictionary{{"S", PlistDictionary{{"Default", PlistDictionary{{"Linked", PlistDictionary{
                                                                      {"Provider", "com.apple.NeptuneOneExtension"}}}}}}}}}},
       "S", "Dynamic Desktop"},
      {"connected display first",
       {{"Spaces", PlistDictionary{{"S", PlistDictionary{{"Displays", PlistDictionary{{OLD, PlistDictionary{{"Idle", module("Old")}}},
                                                                                     {"Main", PlistDictionary{{"Idle", module("Main")}}},
                                                                                     {A, PlistDictionary{{"Idle", module("Drift")}}}}}}}}}},
       "S", "Drift"},
      {"unconnected displays by key, lower case valid",
       {{"Spaces", PlistDictionary{{"S", PlistDictionary{{"Displays", PlistDictionary{
                                                                       {"main", PlistDictionary{{"Idle", module("Main")}}},
                                                                       {"cccccccc-0000-0000-0000-000000000000", PlistDictionary{{"Idle", module("Lower")}}},
                                                                       {OLD, PlistDictionary{{"Idle", slot(kSaver, toBytes("x"))}}}}}}}}}},
       "S", "Lower"},
      {"our own configuration names nothing",
       {{"SystemDefault", PlistDictionary{{"Idle", slot("com.noctivar.app.extension", ours)}}}}, "", std::nullopt},
  };
  // The store is replaced before each lookup, so no case sees another case's data.
  for (const auto& c : cases) {
    fx.writeStore(c.store);
    EXPECT_EQ(manager.getScreensaverForSpaceUUID(c.space), c.expected) << c.name;
  }
  // Without the index file, the lookup answers nullopt instead of throwing.
  std::filesystem::remove(SystemPaths::wallpaperIndexPath());
  EXPECT_EQ(manager.getScreensaverForSpaceUUID(""), std::nullopt);
}

// Three Spaces name "Drift" or "drift", and only SPACE-4, the one display B shows, names "Flurry".
TEST_F(CurrentScreensaver, ActiveScreensaverPerScreenAndOverall) {
  fx.writeStore(PlistDictionary{
      {"Spaces", PlistDictionary{{"SPACE-1", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Drift")}}}}},
                                 {"SPACE-2", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("drift")}}}}},
                                 {"SPACE-3", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Drift")}}}}},
                                 {"SPACE-4", PlistDictionary{{"Default", PlistDictionary{{"Idle", module("Flurry")}}}}}}}});
  Screen two = screenNumbered(2);
  // Screen 2 resolves through display B's current Space SPACE-4 to Flurry, with no path and the
  // screen number as identifier.
  EXPECT_EQ(manager.getActiveScreensaver(&two), (ScreensaverInfo{"Flurry", "Flurry", std::nullopt, ScreenIdentifier{2}}));
  // No screen: the first monitor of the tree (display A has the smaller first id64) with a name.
  EXPECT_EQ(manager.getActiveScreensaver(nullptr), (ScreensaverInfo{"Drift", "Drift", std::nullopt, std::nullopt}));
  // A screen whose display the kit does not know answers nothing, not another display's saver.
  Screen unknown = screenNumbered(7);
  // Screen 7 matches no display, so the answer is nullopt.
  EXPECT_EQ(manager.getActiveScreensaver(&unknown), std::nullopt);
  // Names are listed once each, and "Drift" and "drift" stay separate. The expected order is byte
  // order: capitals before lower case.
  EXPECT_EQ(manager.getActiveScreensavers(), (std::vector<std::string>{"Drift", "Flurry", "drift"}));
}

TEST_F(CurrentScreensaver, LegacyPreferencesAndIdleTime) {
  // This kit is declared for version 13.6.0, and the manager built after it reads the legacy
  // preferences.
  TempKit legacy(SystemVersion{13, 6, 0});
  ScreensaverManager old;
  // With no moduleDict in any domain, both queries come back empty.
  EXPECT_EQ(old.getActiveScreensaver(nullptr), std::nullopt);
  EXPECT_TRUE(old.getActiveScreensavers().empty());

  auto prefs = KitEnvironment::current()->preferences();
  // The any-host domain is written and synchronized before reading, so `old` sees "Any".
  prefs.setValue("moduleDict", PlistValue(PlistDictionary{{"moduleName", "Any"}}), "com.apple.screensaver",
                 PreferenceScope::anyHost);
  prefs.synchronize("com.apple.screensaver", PreferenceScope::anyHost);
  EXPECT_EQ(old.getActiveScreensaver(nullptr), (ScreensaverInfo{"Any", "Any", std::nullopt, std::nullopt}));

  // Setting writes the per-host domain, which then wins; a module nobody has gets an empty path.
  EXPECT_EQ(old.setScreensaver("Nowhere", nullptr, false, false), WriteOutcome::applied);
  Screen one = screenNumbered(1);
  // In this mode, passing a screen adds no screen identifier. A module that no one has gets an
  // empty path.
  EXPECT_EQ(old.getActiveScreensaver(&one), (ScreensaverInfo{"Nowhere", "Nowhere", "", std::nullopt}));
  EXPECT_EQ(old.getActiveScreensavers(), std::vector<std::string>{"Nowhere"});
  auto stored = prefs.copyValue("moduleDict", "com.apple.screensaver", PreferenceScope::currentHost);
  // The stored dictionary sits in the current-host domain with type 0.
  EXPECT_EQ(*stored, PlistValue(PlistDictionary{{"moduleName", "Nowhere"}, {"path", ""}, {"type", 0}}));

  EXPECT_EQ(old.getIdleTime(), 0);
  old.setIdleTime(300);
  EXPECT_EQ(old.getIdleTime(), 300);
  // A negative time throws, and the stored 300 is left as it was.
  try {
    old.setIdleTime(-1);
    FAIL();
  } catch (const MossplateError& e) {
    EXPECT_EQ(e.errorDescription(), "Invalid configuration: Idle time cannot be negative");
  }
  EXPECT_EQ(old.getIdleTime(), 300);
  old.setIdleTime(0);
  EXPECT_EQ(old.getIdleTime(), 0);
  // A string "600" is not read as a number, so the idle time stays 0.
  prefs.setValue("idleTime", PlistValue("600"), "com.apple.screensaver", PreferenceScope::currentHost);
  prefs.synchronize("com.apple.screensaver", PreferenceScope::currentHost);
  EXPECT_EQ(old.getIdleTime(), 0);
}

} // namespace
