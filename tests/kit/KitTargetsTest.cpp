/*
 * Tests which parts of the wallpaper store each screen saver and wallpaper target writes. The
 * targets are everywhere, one Space, a Space by managed id, a display, and a Space of a display,
 * run through ScreensaverManager and WallpaperManager against a KitFixture with two displays and
 * three Spaces. Errors found before a write must leave the store and the agent alone. A write the
 * restarted agent undoes must be rolled back, a write too large to read back must be refused, and
 * concurrent writers must keep both changes. The Mossplate facade gets a last end-to-end test, and
 * every store check reads back the file the managers wrote.
 */
#include "kit/Mossplate.h"
#include "kit/MossplateError.h"
#include "kit/ScreensaverManager.h"
#include "kit/WallpaperManager.h"
#include "platform/crypto/Sha256.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <set>
#include <sstream>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::KitFixture;
using noctivar::kit::testing::TempKit;
namespace fs = std::filesystem;

namespace {

// The UUIDs SetUp gives to displays 1 and 2.
const std::string A = "AAAAAAAA-0000-0000-0000-00000000000A";
const std::string B = "BBBBBBBB-0000-0000-0000-00000000000B";
const std::string GONE = "99999999-0000-0000-0000-000000000009"; // a valid key of no connected display
// Provider names that a slot carries for the screen saver choice and the image choice.
const std::string kSaver = "com.apple.wallpaper.choice.screen-saver";
const std::string kImage = "com.apple.wallpaper.choice.image";

// A Screen carrying only its NSScreenNumber. The managers map that number to a fixture display.
Screen screenNumbered(std::uint32_t n) {
  Screen s;
  s.deviceDescription.set("NSScreenNumber", static_cast<std::int64_t>(n));
  return s;
}

// Same helper as in the store tests: the errorDescription of a MossplateError, or a marker when
// none is thrown.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MossplateError& e) {
    return e.errorDescription();
  }
  return "(no MossplateError)";
}

// Path lookups into a store read back; null when a step is missing.
const PlistDictionary* at(const PlistDictionary& d, std::initializer_list<std::string> keys) {
  const PlistDictionary* cur = &d;
  for (const auto& k : keys) {
    // Once cur is null it stays null, so a missing key or a non-dictionary value anywhere in the
    // path yields null.
    cur = cur ? cur->get<PlistDictionary>(k) : nullptr;
  }
  return cur;
}
std::optional<std::string> providerAt(const PlistDictionary& d, std::initializer_list<std::string> keys) {
  // A missing slot yields std::nullopt, which the checks below rely on for sections a write must
  // not touch.
  return WallpaperManager::providerOfSlot(at(d, keys));
}

// Display A (screen 1, main) with Spaces S1 (current) and S2; display B (screen 2) with S3 (current).
class Targets : public ::testing::Test {
protected:
  TempKit kit;
  KitFixture fx{kit};
  ScreensaverManager saver;
  WallpaperManager wallpaper;
  std::string path = SystemPaths::wallpaperIndexPath();
  Url picture = Url::fromFilePath((kit.dir / "Sea.png").string(), false);

  // Display 1 (A, main) holds S1 and S2, display 2 (B) holds S3. Each Space entry gives its UUID,
  // two numbers and whether it is current. The third value is the managed id the SpaceID calls
  // use, for example 13 for S3.
  void SetUp() override {
    auto& a = fx.display(1, A, "One");
    a.main = true;
    a.spaces = {{"S1", 1, 11, true}, {"S2", 2, 12}};
    fx.display(2, B, "Two").spaces = {{"S3", 3, 13, true}};
    fx.write();
    fx.module("Library/Screen Savers/Drift.saver");
    TempKit::writeFile(kit.dir / "Sea.png", "png");
    // An agent with an empty script: its restarts are counted and change nothing.
    kit.fakeAgent("");
  }
  PlistDictionary back() const { return PlistManager::shared().read(path); }
  // "none" stands for no file, so a store that appears or vanishes also counts as a change.
  std::string checksum() const { return fs::exists(path) ? sha256Hex(TempKit::readFile(path)) : "none"; }
  // An empty-key Space record whose Displays hold a non-UUID "1" key, the unconnected GONE entry
  // and an A entry marked "Old", plus an S1 holding only a Default.
  PlistDictionary spacesStore() const {
    return PlistDictionary{
        {"AllSpacesAndDisplays", PlistDictionary{{"Type", "individual"}, {"Desktop", KitFixture::choiceSlot(kImage, {})}}},
        {"SystemDefault", PlistDictionary{{"Type", "individual"}, {"Desktop", KitFixture::choiceSlot(kImage, {})}}},
        {"Spaces", PlistDictionary{{"", PlistDictionary{{"Default", PlistDictionary{{"Type", "individual"}}},
                                                         {"Displays", PlistDictionary{{"1", 1},
                                                                                      {GONE, PlistDictionary{{"Keep", true}}},
                                                                                      {A, PlistDictionary{{"Old", true}}}}}}},
                                   {"S1", PlistDictionary{{"Default", PlistDictionary{{"Type", "individual"}}}}}}}};
  }
};

// The desktop slot found under "Linked" ends up as "Desktop" in both sections, and SystemDefault's
// "Other" key is dropped. Neither section gains a "Spaces" key.
TEST_F(Targets, EverywhereInAllSpacesMode) {
  auto desktop = KitFixture::choiceSlot(kImage, {});
  fx.writeStore(PlistDictionary{{"AllSpacesAndDisplays", PlistDictionary{{"Linked", desktop}}},
                                {"SystemDefault", PlistDictionary{{"Other", 1}}}});
  EXPECT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied);
  PlistDictionary store = back();
  for (const char* key : {"AllSpacesAndDisplays", "SystemDefault"}) {
    const auto& section = *at(store, {key});
    EXPECT_EQ(section.keys(), (std::vector<std::string>{"Type", "Desktop", "Idle"})) << key;
    EXPECT_EQ(*section.get<PlistDictionary>("Desktop"), desktop);
    EXPECT_EQ(providerAt(section, {"Idle"}), kSaver);
  }
  EXPECT_FALSE(store.contains("Spaces"));
  // One applied write means one agent restart.
  EXPECT_EQ(kit.agentRuns(), 1);
  EXPECT_EQ(saver.getActiveScreensavers(), std::vector<std::string>{"Drift"});

  fx.writeStore(PlistDictionary{});
  saver.setScreensaverEverywhere("Drift", true, false);
  // With the second flag set on an empty store, the section gets only Type and Idle, with no
  // Desktop.
  EXPECT_EQ(at(back(), {"AllSpacesAndDisplays"})->keys(), (std::vector<std::string>{"Type", "Idle"}));
}

// With Spaces present, AllSpacesAndDisplays switches to type "idle" without a Desktop. Each
// Space's Default and its display's entry get the saver, and SystemDefault gains an Idle while
// keeping its Desktop.
TEST_F(Targets, EverywhereWithSpaces) {
  fx.writeStore(spacesStore());
  EXPECT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied);
  PlistDictionary store = back();
  EXPECT_EQ(*at(store, {"AllSpacesAndDisplays"})->get<std::string>("Type"), "idle");
  EXPECT_FALSE(at(store, {"AllSpacesAndDisplays"})->contains("Desktop"));
  for (auto [space, display] : {std::pair{"S1", A}, {"S2", A}, {"S3", B}}) {
    EXPECT_EQ(providerAt(store, {"Spaces", space, "Default", "Idle"}), kSaver) << space;
    EXPECT_EQ(providerAt(store, {"Spaces", space, "Displays", display, "Idle"}), kSaver) << space;
  }
  EXPECT_EQ(providerAt(store, {"SystemDefault", "Idle"}), kSaver);
  EXPECT_EQ(providerAt(store, {"SystemDefault", "Desktop"}), kImage);
}

TEST_F(Targets, DefaultSpaceAndOneSpace) {
  fx.writeStore(spacesStore());
  Screen one = screenNumbered(1);
  // Screen 1 maps to display A, so the write reaches the empty-key Space's display entries.
  EXPECT_EQ(saver.setScreensaver("Drift", &one, false, false), WriteOutcome::applied);
  PlistDictionary store = back();
  const auto& displays = *at(store, {"Spaces", "", "Displays"});
  // The "1" key is removed and GONE is kept as it was. A comes next and B is added after it.
  EXPECT_EQ(displays.keys(), (std::vector<std::string>{GONE, A, B})); // "1" removed
  EXPECT_EQ(*displays.get<PlistDictionary>(GONE), (PlistDictionary{{"Keep", true}}));
  // A's entry is replaced whole, so its "Old" marker is gone.
  EXPECT_EQ(at(displays, {A})->keys(), (std::vector<std::string>{"Type", "Idle"})); // replaced, "Old" gone
  EXPECT_EQ(providerAt(store, {"Spaces", "", "Default", "Idle"}), kSaver);
  EXPECT_EQ(*at(store, {"AllSpacesAndDisplays"})->get<std::string>("Type"), "idle");

  // A Space the store does not know: its record, with one entry per connected screen.
  EXPECT_EQ(saver.setScreensaverForSpace("Drift", "NEW", nullptr, false, false), WriteOutcome::applied);
  EXPECT_EQ(at(back(), {"Spaces", "NEW", "Displays"})->keys(), (std::vector<std::string>{A, B}));
  // With a screen: that display's entry only, keyed by its UUID.
  Screen two = screenNumbered(2);
  saver.setScreensaverForSpace("Drift", "OTHER", &two, false, false);
  EXPECT_EQ(at(back(), {"Spaces", "OTHER", "Displays"})->keys(), std::vector<std::string>{B});
  // A screen without a UUID counts as none.
  Screen stranger = screenNumbered(9);
  saver.setScreensaverForSpace("Drift", "THIRD", &stranger, false, false);
  EXPECT_EQ(at(back(), {"Spaces", "THIRD", "Displays"})->keys(), (std::vector<std::string>{A, B}));
}

TEST_F(Targets, SpaceIdDisplayAndDisplaySpace) {
  fx.writeStore(spacesStore());
  // Managed id 13 is S3.
  EXPECT_EQ(saver.setScreensaverForSpaceID("Drift", 13, nullptr, false, false), WriteOutcome::applied);
  EXPECT_EQ(providerAt(back(), {"Spaces", "S3", "Default", "Idle"}), kSaver);

  fx.writeStore(spacesStore());
  // Display 2 reaches only its Space S3, through B's entry. Display 1's S1 stays without a saver.
  EXPECT_EQ(saver.setScreensaverForDisplay("Drift", 2, false, false), WriteOutcome::applied);
  PlistDictionary store = back();
  EXPECT_EQ(providerAt(store, {"Spaces", "S3", "Displays", B, "Idle"}), kSaver);
  EXPECT_EQ(providerAt(store, {"Spaces", "S1", "Default", "Idle"}), std::nullopt);

  fx.writeStore(spacesStore());
  // Display 1, Space 2 is S2, and S1 is left alone.
  EXPECT_EQ(saver.setScreensaverForDisplaySpace("Drift", 1, 2, false, false), WriteOutcome::applied);
  store = back();
  EXPECT_EQ(providerAt(store, {"Spaces", "S2", "Default", "Idle"}), kSaver);
  EXPECT_EQ(providerAt(store, {"Spaces", "S1", "Default", "Idle"}), std::nullopt);
  // Three applied writes, three agent restarts.
  EXPECT_EQ(kit.agentRuns(), 3);
}

// Each case fails before anything is written. The store's checksum must stay the same and the
// agent must never run.
TEST_F(Targets, ErrorsBeforeWritingChangeNothing) {
  fx.writeStore(spacesStore());
  std::string before = checksum();
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"unknown module", [&] { saver.setScreensaverEverywhere("Nope", false, false); }, "Screensaver not found: Nope"},
      {"module path", [&] { saver.setScreensaverEverywhere("../Screen Savers/Drift", false, false); },
       "Screensaver not found: ../Screen Savers/Drift"},
      {"module path by id", [&] { saver.setScreensaverForSpaceID("a/b", 11, nullptr, false, false); },
       "Screensaver not found: a/b"},
      {"unknown space id", [&] { saver.setScreensaverForSpaceID("Drift", 99, nullptr, false, false); }, "Space not found"},
      {"unknown display", [&] { saver.setScreensaverForDisplay("Drift", 9, false, false); }, "Display 9 not found"},
      {"unknown space on display", [&] { saver.setScreensaverForDisplaySpace("Drift", 2, 5, false, false); },
       "Space 5 not found on Display 2"},
      {"missing picture", [&] { wallpaper.setWallpaperEverywhere(Url::fromFilePath("/no/such.png", false), {}); },
       "File not found: /no/such.png"},
      {"empty space uuid", [&] { wallpaper.setWallpaperForSpace(picture, "", nullptr, {}); },
       "Invalid configuration: Space UUID cannot be empty"},
      {"unknown picture space id", [&] { wallpaper.setWallpaperForSpaceID(picture, 99, nullptr, {}); }, "Space not found"},
      {"unknown picture display", [&] { wallpaper.setWallpaperForDisplay(picture, 9, {}); }, "Display 9 not found"},
      {"unknown picture display space", [&] { wallpaper.setWallpaperForDisplaySpace(picture, 1, 9, {}); },
       "Space not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf(c.call), c.message) << c.name;
  EXPECT_EQ(checksum(), before);
  EXPECT_EQ(kit.agentRuns(), 0);

  // A damaged store makes both managers fail on the read, and they leave its bytes as they were.
  TempKit::writeFile(path, "damaged");
  const std::string damaged = "Failed to read plist: " + path + ": not a property list: expected an element";
  EXPECT_EQ(messageOf([&] { saver.setScreensaverEverywhere("Drift", false, false); }), damaged);
  EXPECT_EQ(messageOf([&] { wallpaper.setWallpaperForDisplay(picture, 1, {}); }), damaged);
  EXPECT_EQ(TempKit::readFile(path), "damaged");
}

TEST_F(Targets, AScreenSaverTheAgentUndoesIsRolledBack) {
  fx.writeStore(spacesStore());
  std::string before = TempKit::readFile(path);
  // The agent writes the old bytes back once, so the semantic check after the restart sees no
  // Drift and the write is rolled back.
  kit.fakeAgentRewritingOnce(path, before);
  ::testing::internal::CaptureStdout();
  WriteOutcome outcome = saver.setScreensaverForDisplay("Drift", 1, false, false);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome, WriteOutcome::rolledBack);
  EXPECT_EQ(out, "⚠️ Semantic verification failed - screensaver configuration did not apply correctly\n"
                 "🔧 Auto-rolling back...\n✅ Auto-rollback completed successfully\n");
  // The rollback restarts the agent a second time, and the file then holds the old bytes.
  kit.waitForAgentRuns(2);
  EXPECT_EQ(TempKit::readFile(path), before);

  // With the third argument true the write is not restarted and so not verified. The agent count
  // stays at 2.
  EXPECT_EQ(saver.setScreensaverForDisplay("Drift", 1, true, false), WriteOutcome::writtenWithoutRestart);
  EXPECT_EQ(kit.agentRuns(), 2);
}

TEST_F(Targets, PicturesPerDisplayAndEverywhere) {
  PlistDictionary before = spacesStore();
  PlistDictionary spaces = *before.get<PlistDictionary>("Spaces");
  // S1 gets a Displays entry with the non-UUID "1" key and GONE, to check which display keys a
  // picture write keeps.
  spaces.set("S1", PlistDictionary{{"Displays", PlistDictionary{{"1", 1}, {GONE, PlistDictionary{{"Keep", true}}}}}});
  before.set("Spaces", spaces);
  fx.writeStore(before);
  wallpaper.setWallpaperForDisplay(picture, 1, WallpaperOptions::fit);
  PlistDictionary store = back();
  // A picture write keeps a Space's valid display keys and drops the others.
  ASSERT_TRUE(at(store, {"Spaces", "S1", "Displays"}));
  EXPECT_FALSE(at(store, {"Spaces", "S1", "Displays"})->contains("1"));
  EXPECT_TRUE(at(store, {"Spaces", "S1", "Displays", GONE}));
  // Display 1's picture goes to its top-level Displays entry and to the Default and A entries of
  // its Spaces S1 and S2. S3 on display B is not created.
  EXPECT_EQ(providerAt(store, {"Displays", A, "Desktop"}), kImage);
  for (const char* space : {"S1", "S2"}) {
    EXPECT_EQ(providerAt(store, {"Spaces", space, "Default", "Desktop"}), kImage);
    EXPECT_EQ(providerAt(store, {"Spaces", space, "Displays", A, "Desktop"}), kImage);
  }
  EXPECT_FALSE(at(store, {"Spaces", "S3"}));
  // The restart is not waited for by the write, so the test waits for the agent run itself.
  kit.waitForAgentRuns(1); // a picture write restarts the agent without waiting for it
  Screen one = screenNumbered(1), two = screenNumbered(2);
  auto info = wallpaper.getCurrentWallpaper(&one);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->imageURL, picture);
  EXPECT_EQ(info->style, WallpaperStyle::fit);
  EXPECT_EQ(info->screen, ScreenIdentifier{1});
  // Display 2 was not written, so it reads no picture.
  EXPECT_EQ(wallpaper.getCurrentWallpaper(&two), std::nullopt);

  // With a screen given, setWallpaper still writes everywhere, one write and one restart per
  // display: 1 + 2 = 3 runs.
  wallpaper.setWallpaper(picture, &two, WallpaperOptions::tile); // everywhere: one write per display
  kit.waitForAgentRuns(3);
  EXPECT_EQ(wallpaper.getCurrentWallpaper(&two)->style, WallpaperStyle::tile);
  EXPECT_EQ(providerAt(back(), {"Displays", B, "Desktop"}), kImage);
  // A screen whose display the kit does not know has no picture, not another display's.
  Screen stranger = screenNumbered(9);
  EXPECT_EQ(wallpaper.getCurrentWallpaper(&stranger), std::nullopt);
}

// A picture for a Space and screen goes to that display's entry keyed by its UUID, never by the
// screen number, and not to the Space's Default.
TEST_F(Targets, PicturesForOneSpaceAreKeyedByDisplayUUID) {
  fx.writeStore(spacesStore());
  Screen one = screenNumbered(1);
  wallpaper.setWallpaperForSpace(picture, "S1", &one, WallpaperOptions::center);
  PlistDictionary store = back();
  EXPECT_EQ(providerAt(store, {"Spaces", "S1", "Displays", A, "Desktop"}), kImage);
  EXPECT_FALSE(at(store, {"Spaces", "S1", "Displays", "1"}));
  EXPECT_EQ(providerAt(store, {"Spaces", "S1", "Default", "Desktop"}), std::nullopt);
  // Read back for that screen from its display's entry; another screen does not see it.
  EXPECT_EQ(wallpaper.getCurrentWallpaper(&one)->style, WallpaperStyle::center);
  Screen two = screenNumbered(2);
  EXPECT_EQ(wallpaper.getCurrentWallpaper(&two), std::nullopt);

  // By managed id and by display and Space number, without a screen: the Space's "Default".
  wallpaper.setWallpaperForSpaceID(picture, 13, nullptr, WallpaperOptions::stretch);
  EXPECT_EQ(providerAt(back(), {"Spaces", "S3", "Default", "Desktop"}), kImage);
  wallpaper.setWallpaperForDisplaySpace(picture, 1, 2, {});
  EXPECT_EQ(providerAt(back(), {"Spaces", "S2", "Default", "Desktop"}), kImage);
  // Screen 2 now reads S3's Default, which was written with stretch.
  EXPECT_EQ(wallpaper.getCurrentWallpaper(&two)->style, WallpaperStyle::stretch);
  // Read without a screen, the result names no screen.
  EXPECT_EQ(wallpaper.getCurrentWallpaper(nullptr)->screen, std::nullopt);
}

TEST_F(Targets, PictureEverywhereWithoutDisplaysFailsOnce) {
  // Managed display spaces that are not a list give no displays, so both everywhere writes fail
  // before any agent restart.
  fx.writeManagedDisplaySpaces(PlistValue("no list"));
  EXPECT_EQ(messageOf([&] { wallpaper.setWallpaper(picture, nullptr, {}); }), "Invalid configuration: No displays found");
  EXPECT_EQ(messageOf([&] { wallpaper.setWallpaperEverywhere(picture, {}); }), "Invalid configuration: No displays found");
  EXPECT_EQ(kit.agentRuns(), 0);
}

TEST_F(Targets, StylesReadBackAsFillWhenUnknown) {
  // A style whose picker id "Crop" is not a known style, nested as values.style.picker._0.id
  // inside the options blob.
  PlistDictionary id{{"id", "Crop"}};
  PlistDictionary picker{{"_0", id}};
  PlistDictionary style{{"picker", picker}};
  PlistDictionary options{{"values", PlistDictionary{{"style", style}}}};
  auto slot = WallpaperManager::createDesktopConfiguration(PlistManager::shared().createWallpaperConfiguration(picture),
                                                           KitFixture::blob(options));
  PlistDictionary record{{"Default", PlistDictionary{{"Desktop", slot}}}};
  // A store with one Space whose Default holds the desktop slot, which the no-screen read finds.
  fx.writeStore(PlistDictionary{{"Spaces", PlistDictionary{{"S1", record}}}});
  auto info = wallpaper.getCurrentWallpaper(nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->style, WallpaperStyle::fill);
}

// After a choice for every Space (the kit's own, or the extension's 8-byte configuration), a write
// for one target shows there and nowhere else.
TEST_F(Targets, PerTargetWritesAfterAnEverywhereChoice) {
  fx.module("Library/Screen Savers/Flurry.saver");
  struct Before {
    const char* name;
    std::function<void()> write;
  } befores[] = {
      {"everywhere", [&] { ASSERT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied); }},
      {"extension", [&] {
         wallpaper.setWallpaperExtension("com.noctivar.app.extension", toBytes("noctivar"), WallpaperExtensionSlot::both,
                                         std::nullopt, false);
       }},
  };
  struct Target {
    const char* name;
    std::function<WriteOutcome()> write;
    std::set<std::string> spaces; // the Spaces that must read the new module
  } targets[] = {
      {"space", [&] { return saver.setScreensaverForSpace("Flurry", "S1", nullptr, false, false); }, {"S1"}},
      {"space id", [&] { return saver.setScreensaverForSpaceID("Flurry", 13, nullptr, false, false); }, {"S3"}},
      {"display", [&] { return saver.setScreensaverForDisplay("Flurry", 2, false, false); }, {"S3"}},
      {"display space", [&] { return saver.setScreensaverForDisplaySpace("Flurry", 1, 2, false, false); }, {"S2"}},
  };
  // With Spaces in the store, and without ("AllSpacesAndDisplays" then serves every Space alone).
  const PlistDictionary noSpaces{{"AllSpacesAndDisplays", PlistDictionary{{"Type", "individual"}, {"Desktop", KitFixture::choiceSlot(kImage, {})}}}};
  // Every pairing of store shape, everywhere choice and target is run from a freshly written
  // store.
  for (const auto& store : {spacesStore(), noSpaces})
    for (const auto& before : befores) {
      for (const auto& target : targets) {
        // Spaces are found by managed id only among the store's Spaces.
        if (!store.contains("Spaces") && target.name == std::string("space id")) continue;
        SCOPED_TRACE(std::string(before.name) + " then " + target.name + (store.contains("Spaces") ? "" : ", no Spaces"));
        fx.writeStore(store);
        before.write();
        std::map<std::string, std::optional<std::string>> was;
        // What each Space showed just before the per-target write, for comparison afterwards.
        for (const char* space : {"S1", "S2", "S3"}) was[space] = saver.getScreensaverForSpaceUUID(space);
        const auto desktop = providerAt(back(), {"AllSpacesAndDisplays", "Desktop"});
        EXPECT_EQ(target.write(), WriteOutcome::applied);
        for (const char* space : {"S1", "S2", "S3"})
          EXPECT_EQ(saver.getScreensaverForSpaceUUID(space),
                    target.spaces.count(space) ? std::optional<std::string>("Flurry") : was[space])
              << space;
        // The choice for every Space moved down; the section keeps its desktop.
        EXPECT_FALSE(at(back(), {"AllSpacesAndDisplays", "Idle"}));
        EXPECT_EQ(providerAt(back(), {"AllSpacesAndDisplays", "Desktop"}), desktop);
      }
    }
  // Through the readers of a screen: display 2 shows the new module, display 1 keeps the old one.
  fx.writeStore(spacesStore());
  // Drift everywhere then Flurry on display 2: each screen's reader sees its own display, and the
  // list of active savers names both.
  saver.setScreensaverEverywhere("Drift", false, false);
  saver.setScreensaverForDisplay("Flurry", 2, false, false);
  Screen one = screenNumbered(1), two = screenNumbered(2);
  EXPECT_EQ(saver.getActiveScreensaver(&two)->name, "Flurry");
  EXPECT_EQ(saver.getActiveScreensaver(&one)->name, "Drift");
  EXPECT_EQ(saver.getActiveScreensavers(), (std::vector<std::string>{"Drift", "Flurry"}));
}

// Every `slotKey` slot of the store by where it lies: "AllSpacesAndDisplays", "SystemDefault",
// top-level display entries, and each Space's "Default" and display entries.
std::map<std::string, PlistDictionary> slotsOf(const PlistDictionary& store, const std::string& slotKey) {
  // Keyed by location, for example "Spaces/S1" for a Default or "Spaces/S1/<uuid>" for a display
  // entry. Comparing two such maps shows any slot that changed, appeared or vanished.
  std::map<std::string, PlistDictionary> out;
  auto add = [&](const std::string& where, const PlistDictionary* section) {
    // A null section, or a section without the slot, adds nothing.
    if (const auto* slot = section ? section->get<PlistDictionary>(slotKey) : nullptr) out[where] = *slot;
  };
  add("AllSpacesAndDisplays", at(store, {"AllSpacesAndDisplays"}));
  add("SystemDefault", at(store, {"SystemDefault"}));
  if (const auto* displays = at(store, {"Displays"}))
    for (const auto& e : *displays) add("Displays/" + e.key, e.value.get<PlistDictionary>());
  if (const auto* spaces = at(store, {"Spaces"}))
    for (const auto& space : *spaces) {
      add("Spaces/" + space.key, at(store, {"Spaces", space.key, "Default"}));
      if (const auto* displays = at(store, {"Spaces", space.key, "Displays"}))
        for (const auto& e : *displays) add("Spaces/" + space.key + "/" + e.key, e.value.get<PlistDictionary>());
    }
  return out;
}

// After a screen saver for one target, an extension installed for one slot leaves the other slot
// as it was everywhere: a wallpaper-only install keeps every Space's screen saver, a
// screen-saver-only install every wallpaper.
TEST_F(Targets, AnExtensionForOneSlotAfterAPerTargetWriteLeavesTheOtherSlot) {
  fx.module("Library/Screen Savers/Flurry.saver");
  const std::string ext = "com.noctivar.app.extension";
  struct Target {
    const char* name;
    std::function<WriteOutcome()> write;
  } targets[] = {
      {"space", [&] { return saver.setScreensaverForSpace("Flurry", "S1", nullptr, false, false); }},
      {"space id", [&] { return saver.setScreensaverForSpaceID("Flurry", 13, nullptr, false, false); }},
      {"display", [&] { return saver.setScreensaverForDisplay("Flurry", 2, false, false); }},
      {"display space", [&] { return saver.setScreensaverForDisplaySpace("Flurry", 1, 2, false, false); }},
  };
  const PlistDictionary noSpaces{
      {"AllSpacesAndDisplays", PlistDictionary{{"Type", "individual"}, {"Desktop", KitFixture::choiceSlot(kImage, {})}}}};
  for (const auto& store : {spacesStore(), noSpaces})
    for (const auto& target : targets)
      for (auto slot : {WallpaperExtensionSlot::desktop, WallpaperExtensionSlot::screensaver}) {
        if (!store.contains("Spaces") && target.name == std::string("space id")) continue;
        // A desktop-slot install is wallpaper-only, so the other slot is "Idle". For a
        // screen-saver-only install it is "Desktop".
        const bool desktop = slot == WallpaperExtensionSlot::desktop;
        SCOPED_TRACE(std::string(target.name) + (desktop ? ", wallpaper only" : ", screen saver only") +
                     (store.contains("Spaces") ? "" : ", no Spaces"));
        fx.writeStore(store);
        ASSERT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied);
        ASSERT_EQ(target.write(), WriteOutcome::applied);
        std::map<std::string, std::optional<std::string>> was;
        for (const char* space : {"S1", "S2", "S3"}) was[space] = saver.getScreensaverForSpaceUUID(space);
        auto otherExtension = [&] {
          return desktop ? wallpaper.getCurrentScreensaverExtension(nullptr) : wallpaper.getCurrentWallpaperExtension(nullptr);
        };
        const auto otherWas = otherExtension();
        const std::string otherSlot = desktop ? "Idle" : "Desktop";
        // Snapshot of every slot of the other kind before the install. It must match exactly
        // afterwards.
        const auto slotsWere = slotsOf(back(), otherSlot);

        wallpaper.setWallpaperExtension(ext, toBytes("noctivar"), slot, std::nullopt, false);
        // Only a wallpaper-only install must leave every Space's screen saver as it was.
        if (desktop) {
          for (const char* space : {"S1", "S2", "S3"})
            EXPECT_EQ(saver.getScreensaverForSpaceUUID(space), was[space]) << space;
        }
        // The extension must not show up in the other slot, which must still report what it
        // reported before.
        EXPECT_NE(otherExtension(), ext);
        EXPECT_EQ(otherExtension(), otherWas);
        EXPECT_EQ(slotsOf(back(), otherSlot), slotsWere);
      }
}

// The write moves the choice for every Space down and the agent then changes another Space: the
// check of the other Spaces fails, a line after the failure says which Space, and every byte of the
// store comes back.
TEST_F(Targets, APerTargetWriteAfterAnEverywhereChoiceThatDoesNotHoldIsRolledBack) {
  // The other Space's id, as the Space tree gives it, holds a line break: it is quoted in its line.
  const std::string other = "S2\n[kit] forged";
  // The fixture's second Space on display 1, S2, gets the id with the line break before the config
  // is written again.
  fx.displays[0].spaces[1].uuid = other;
  fx.write();
  fx.module("Library/Screen Savers/Flurry.saver");
  fx.writeStore(spacesStore());
  ASSERT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied);
  std::string before = TempKit::readFile(path);
  // The agent's rewrite drops the everywhere Idle, gives S1 Flurry, and leaves the other Space an
  // empty record. That Space then shows none instead of Drift, so the check of the other Spaces
  // fails.
  PlistDictionary agentLeaves = back();
  agentLeaves.get<PlistDictionary>("AllSpacesAndDisplays")->erase("Idle");
  agentLeaves.get<PlistDictionary>("Spaces")->set(
      "S1", PlistDictionary{{"Default", PlistDictionary{{"Idle", KitFixture::moduleSlot(
                                                                   (kit.root / "Library/Screen Savers/Flurry.saver").string())}}}});
  agentLeaves.get<PlistDictionary>("Spaces")->set(other, PlistDictionary{});
  Bytes bytes = PlistManager::shared().createBinaryPlist(agentLeaves);
  kit.fakeAgentRewritingOnce(path, std::string(bytes.begin(), bytes.end()));
  ::testing::internal::CaptureStdout();
  // The last argument true adds the "🔧 DEBUG: " lines, which are split off below.
  WriteOutcome outcome = saver.setScreensaverForSpace("Flurry", "S1", nullptr, false, true);
  std::istringstream output(::testing::internal::GetCapturedStdout());
  std::string said, debug;
  // Lines with the debug prefix collect in debug and the rest in said, so the user-facing lines
  // are compared exactly.
  for (std::string line; std::getline(output, line);) (line.rfind("🔧 DEBUG: ", 0) == 0 ? debug : said) += line + "\n";
  // The usual line of a failed check comes first, callers look for it; then the Space that changed.
  EXPECT_EQ(said, "⚠️ Semantic verification failed - screensaver configuration did not apply correctly\n"
                  "⚠️ The screensaver applied to space(\"S1\") but Space \"S2\\x0A[kit] forged\" changed from \"Drift\" to "
                  "none\n"
                  "🔧 Auto-rolling back...\n✅ Auto-rollback completed successfully\n");
  EXPECT_NE(debug.find("🔧 DEBUG: Semantic verification result: FAILED\n"), std::string::npos) << debug;
  // The target itself was found, so no "not found for target" debug line appears.
  EXPECT_EQ(debug.find("not found for target"), std::string::npos) << debug;
  EXPECT_EQ(outcome, WriteOutcome::rolledBack);
  // Every byte of the store comes back after the rollback.
  EXPECT_EQ(TempKit::readFile(path), before);
  kit.settleAfterRollback();
}

// Tens of thousands of Space records: a write that would copy a choice into each of them could not
// be read back, so it is refused before the copies are made, with the figures; nothing is written.
// A wallpaper-only install copies the extension into both slots of records without any choice.
TEST_F(Targets, AWriteThatCouldNotBeReadBackIsRefusedBeforeItIsBuilt) {
  // The AllSpacesAndDisplays choice copied into every record by the writes below.
  const auto drift = KitFixture::moduleSlot((kit.root / "Library/Screen Savers/Drift.saver").string());
  auto install = [&](WallpaperExtensionSlot slot) {
    return [this, slot] {
      wallpaper.setWallpaperExtension("com.noctivar.app.extension", toBytes("noctivar"), slot, std::nullopt, false);
    };
  };
  const std::string refusal = "Failed to write plist: " + path +
                              ": property list would hold too many objects to be read back (at least ";
  struct Write {
    int records;
    std::function<void()> write;
  } writes[] = {
      {60000, [&] { saver.setScreensaverForSpace("Drift", "S1", nullptr, false, false); }},
      {60000, install(WallpaperExtensionSlot::both)},
      {30000, install(WallpaperExtensionSlot::desktop)},
  };
  for (const auto& w : writes) {
    PlistDictionary spaces;
    // Records named X0, X1, and so on, each empty and so without any choice.
    for (int i = 0; i < w.records; ++i) spaces.set(std::string("X").append(std::to_string(i)), PlistDictionary{});
    fx.writeStore(PlistDictionary{{"AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", drift}}},
                                  {"Spaces", spaces}});
    const std::string before = TempKit::readFile(path);
    const std::string message = messageOf(w.write);
    // The message starts with the refusal and ends with the figures, the limit being at most
    // 1048576 objects.
    EXPECT_EQ(message.rfind(refusal, 0), 0u) << message;
    EXPECT_NE(message.find(", at most 1048576)"), std::string::npos) << message;
    // The refusal comes before anything is written, and no agent runs in any case.
    EXPECT_EQ(TempKit::readFile(path), before);
  }
  EXPECT_EQ(kit.agentRuns(), 0);
}

TEST_F(Targets, EverywhereWithoutAnyDisplayVerifiesTheSectionItWrote) {
  // An empty display list. The everywhere write is still verified against the AllSpacesAndDisplays
  // section it wrote, with an empty store and with Spaces.
  fx.writeManagedDisplaySpaces(PlistArray{});
  for (const auto& store : {PlistDictionary{}, spacesStore()}) {
    fx.writeStore(store);
    EXPECT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied);
    EXPECT_EQ(providerAt(back(), {"AllSpacesAndDisplays", "Idle"}), kSaver);
  }
}

TEST_F(Targets, TheVerificationOfADisplayReadsItsSpaces) {
  fx.module("Library/Screen Savers/Other.saver");
  // Builds the bytes the agent leaves: a store with only Spaces, each Default naming a module by
  // its .saver path.
  auto spaceNaming = [&](std::initializer_list<std::pair<const char*, const char*>> names) {
    PlistDictionary spaces;
    for (auto [space, module] : names)
      spaces.set(space, PlistDictionary{{"Default", PlistDictionary{{"Idle", KitFixture::moduleSlot(
                                                                             (kit.root / "Library/Screen Savers" /
                                                                              (std::string(module) + ".saver")).string())}}}});
    Bytes bytes = PlistManager::shared().createBinaryPlist(PlistDictionary{{"Spaces", spaces}});
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* name;
    std::string agentLeaves;
    WriteOutcome outcome;
  } cases[] = {
      {"one of its two Spaces shows it", spaceNaming({{"S1", "Other"}, {"S2", "Drift"}}), WriteOutcome::applied},
      {"the name in another letter case", spaceNaming({{"S1", "drift"}, {"S2", "DRIFT"}}), WriteOutcome::rolledBack},
      {"only another display shows it", spaceNaming({{"S1", "Other"}, {"S2", "Other"}, {"S3", "Drift"}}),
       WriteOutcome::rolledBack},
  };
  for (const auto& c : cases) {
    // Cleared before each case so that case's once-only rewrite runs again.
    fs::remove(kit.dir / "agent-rewrote");
    fx.writeStore(spacesStore());
    kit.fakeAgentRewritingOnce(path, c.agentLeaves);
    ::testing::internal::CaptureStdout();
    WriteOutcome outcome = saver.setScreensaverForDisplay("Drift", 1, false, false);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // A rolled-back case settles before the next case rewrites the store.
    if (outcome == WriteOutcome::rolledBack) kit.settleAfterRollback();
  }
}

TEST_F(Targets, ARollbackThatCannotRestoreThrowsAfterTryingTwice) {
  fx.writeStore(spacesStore());
  // The agent puts a folder where the store was: nothing can be written back over it.
  kit.fakeAgent("rm -f '" + path + "'; mkdir -p '" + path + "/inside'");
  ::testing::internal::CaptureStdout();
  std::string error;
  try {
    saver.setScreensaverForDisplay("Drift", 1, false, false);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The rollback is tried twice, once after the failed check and once after the unreadable store,
  // before the error is thrown.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "⚠️ Semantic verification failed - screensaver configuration did not apply correctly\n"
            "🔧 Auto-rolling back...\n"
            "⚠️ Unable to verify screensaver configuration after WallpaperAgent restart\n"
            "🔧 Auto-rolling back...\n");
  EXPECT_NE(error, "");
  // The folder the agent made is left in place.
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
}

// Two displays that are not among the screens both carry the display number 0: writes for every
// display reach both.
TEST(Unplaced, EverywhereWritesReachEveryDisplayOutsideTheScreens) {
  TempKit kit;
  KitFixture fx(kit);
  const std::string nine = "99999999-0000-0000-0000-000000000009", ten = "10101010-0000-0000-0000-000000000010";
  fx.display(1, A, "One").spaces = {{"S1", 1, 11, true}};
  // Both extra displays carry number 0 and empty names, each with one current Space.
  fx.display(0, nine, "").spaces = {{"S9", 9, 19, true}};
  fx.display(0, ten, "").spaces = {{"S10", 10, 20, true}};
  fx.write();
  fx.module("Library/Screen Savers/Drift.saver");
  TempKit::writeFile(kit.dir / "Sea.png", "png");
  kit.fakeAgent("");
  // The store knows only S1, so S9 and S10 must be created by the everywhere writes.
  fx.writeStore(PlistDictionary{{"Spaces", PlistDictionary{{"S1", PlistDictionary{}}}}});

  ScreensaverManager saver;
  EXPECT_EQ(saver.setScreensaverEverywhere("Drift", false, false), WriteOutcome::applied);
  WallpaperManager wallpaper;
  wallpaper.setWallpaperEverywhere(Url::fromFilePath((kit.dir / "Sea.png").string(), false), {});
  PlistDictionary store = PlistManager::shared().read(SystemPaths::wallpaperIndexPath());
  // All three displays get both slots in their Space's display entry, and a top-level Desktop
  // entry.
  for (auto [space, display] : {std::pair{"S1", A}, {"S9", nine}, {"S10", ten}}) {
    EXPECT_EQ(providerAt(store, {"Spaces", space, "Displays", display, "Idle"}), kSaver) << space;
    EXPECT_EQ(providerAt(store, {"Spaces", space, "Displays", display, "Desktop"}), kImage) << space;
    EXPECT_EQ(providerAt(store, {"Displays", display, "Desktop"}), kImage) << space;
  }
}

TEST_F(Targets, APictureForASpaceWithoutUUIDGoesEverywhere) {
  // The Spaces preferences know Space 42 without a UUID: the store's default Space.
  fx.writeSpacesConfiguration(PlistDictionary{
      {"Management Data",
       PlistDictionary{{"Monitors", PlistArray{PlistValue(PlistDictionary{
                                        {"Display Identifier", A}, {"Spaces", PlistArray{PlistValue(PlistDictionary{{"ManagedSpaceID", 42}})}}})}}}}});
  fx.writeStore(spacesStore());
  ASSERT_EQ(saver.getSpaceByID(42)->uuid, "");
  // A picture for that Space goes to every display's top-level entry, not to a Space record.
  wallpaper.setWallpaperForSpaceID(picture, 42, nullptr, {});
  PlistDictionary store = back();
  EXPECT_EQ(providerAt(store, {"Displays", A, "Desktop"}), kImage);
  EXPECT_EQ(providerAt(store, {"Displays", B, "Desktop"}), kImage);
}

// Three displays, one write each: the second fails, so the first keeps its picture and the third
// is never reached.
TEST(PictureEverywhere, StopsAtTheFirstDisplayThatFails) {
  TempKit kit;
  KitFixture fx(kit);
  const std::string C = "CCCCCCCC-0000-0000-0000-00000000000C";
  fx.display(1, A, "One").spaces = {{"S1", 1, 11, true}};
  fx.display(2, B, "Two").spaces = {{"S2", 2, 12, true}};
  fx.display(3, C, "Three").spaces = {{"S3", 3, 13, true}};
  fx.write();
  TempKit::writeFile(kit.dir / "Sea.png", "png");
  kit.fakeAgent("");
  std::string path = SystemPaths::wallpaperIndexPath();
  fx.writeStore(PlistDictionary{});
  // The second display's write fails while it builds its slots: the first one's write is on disk.
  KitEnvironment env = *KitEnvironment::current();
  auto clock = env.now;
  env.now = [clock, path] {
    // The clock reads the store on each call and throws once "Displays" is there, that is, once
    // the first display's write is on disk.
    if (PlistManager::shared().read(path).contains("Displays")) throw std::runtime_error("second display fails");
    return clock();
  };
  ScopedKitEnvironment failing(env);
  WallpaperManager wallpaper;
  std::string error;
  try {
    wallpaper.setWallpaperEverywhere(Url::fromFilePath((kit.dir / "Sea.png").string(), false), {});
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "second display fails");
  PlistDictionary store = PlistManager::shared().read(path);
  // Only display A's write is on disk. The failure stopped the run before display C's Space S3 was
  // written.
  EXPECT_EQ(at(store, {"Displays"})->keys(), std::vector<std::string>{A});
  EXPECT_FALSE(at(store, {"Spaces", "S3"}));
}

// Two writers at once: the first has read the store and is building its edit when the second
// starts. The second must not read before the first has written, or one change is lost.
TEST_F(Targets, TwoWritersAtOnceKeepBothChanges) {
  fx.module("Library/Screen Savers/Flurry.saver");
  const std::string ext = "com.noctivar.app.extension";
  struct First {
    const char* name;
    std::function<void()> write;
    std::function<bool(const PlistDictionary&)> done;
  } firsts[] = {
      {"screen saver", [] { ScreensaverManager().setScreensaverForSpace("Drift", "S1", nullptr, true, false); },
       [](const PlistDictionary& store) { return providerAt(store, {"Spaces", "S1", "Default", "Idle"}) == kSaver; }},
      {"picture", [&] { WallpaperManager().setWallpaperForSpace(picture, "S1", nullptr, {}); },
       [](const PlistDictionary& store) { return providerAt(store, {"Spaces", "S1", "Default", "Desktop"}) == kImage; }},
      {"extension",
       [&] { WallpaperManager().setWallpaperExtension(ext, toBytes("noctivar"), WallpaperExtensionSlot::desktop, {}, true); },
       [&](const PlistDictionary& store) { return providerAt(store, {"AllSpacesAndDisplays", "Desktop"}) == ext; }},
  };
  // thread_local, so only the first thread, which sets it, pauses. The hook runs in both writers,
  // but the second thread's copy stays false.
  static thread_local bool pauseHere = false;
  for (const auto& c : firsts) {
    SCOPED_TRACE(c.name);
    fx.writeStore(spacesStore());
    std::atomic<bool> firstHasRead{false}, go{false}, secondWaits{false}, secondDone{false};
    KitEnvironment env = *KitEnvironment::current();
    // Called after a store read. std::exchange clears the flag so the first writer pauses only
    // once, then it waits for go.
    env.afterStoreRead = [&] { // the first writer pauses between its read and its write
      if (std::exchange(pauseHere, false)) {
        firstHasRead = true;
        noctivar::testing::waitUntil([&] { return go.load(); });
      }
    };
    // Called while a writer waits for the store. Seeing it proves the second writer blocked
    // instead of reading the old store.
    env.whileWaitingForStore = [&] { secondWaits = true; };
    ScopedKitEnvironment hooked(env);

    std::thread first([&] {
      pauseHere = true;
      c.write();
    });
    // The first writer has read the store and is held before its write.
    ASSERT_TRUE(noctivar::testing::waitUntil([&] { return firstHasRead.load(); }));
    std::thread second([&] {
      ScreensaverManager().setScreensaverForSpace("Flurry", "S2", nullptr, true, false);
      secondDone = true;
    });
    // The second either waits for the first's lock (sound) or writes at once from the old store.
    EXPECT_TRUE(noctivar::testing::waitUntil([&] { return secondWaits || secondDone; }));
    go = true;
    first.join();
    second.join();
    // The second writer must have waited, and both changes must be in the final store.
    EXPECT_TRUE(secondWaits);
    EXPECT_TRUE(c.done(back()));
    EXPECT_EQ(saver.getScreensaverForSpaceUUID("S2"), "Flurry");
  }
}

// The facade's managers are the real types, and a screen saver, picture and extension set through
// it read back through it.
TEST(Facade, RealManagersSetAndReadBackInATemporaryHome) {
  TempKit kit;
  KitFixture fx(kit);
  fx.module("Library/Screen Savers/Drift.saver");
  TempKit::writeFile(kit.dir / "Sea.png", "png");
  kit.fakeAgent("");
  Url picture = Url::fromFilePath((kit.dir / "Sea.png").string(), false);

  Mossplate mossplate; // the stand-in display with its one Space
  EXPECT_NE(dynamic_cast<ScreensaverManager*>(&mossplate.screensaverManager()), nullptr);
  EXPECT_NE(dynamic_cast<WallpaperManager*>(&mossplate.wallpaperManager()), nullptr);
  // The wallpaper manager asks a screen-saver manager of its own, not the facade's.
  EXPECT_NE(&dynamic_cast<WallpaperManager&>(mossplate.wallpaperManager()).screensaverManager(),
            &mossplate.screensaverManager());
  EXPECT_EQ(mossplate.setScreensaver("Drift", nullptr), WriteOutcome::applied);
  mossplate.setWallpaper(picture, nullptr, WallpaperOptions::fit);
  EXPECT_EQ(mossplate.getActiveScreensaver(nullptr)->name, "Drift");
  EXPECT_EQ(mossplate.getActiveScreensavers(), std::vector<std::string>{"Drift"});
  auto info = mossplate.getCurrentWallpaper(nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->imageURL, picture);
  EXPECT_EQ(info->style, WallpaperStyle::fit);
  // The fixture adds no displays here, so the facade reports one display with a current Space,
  // found again by id 1.
  EXPECT_EQ(mossplate.listDisplays().size(), 1u);
  auto active = mossplate.getActiveSpace();
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->isCurrent);
  EXPECT_EQ(mossplate.getSpaceByID(1)->uuid, active->uuid);

  // With the slot arguments left out, the extension lands in both slots, so both readers return
  // it.
  mossplate.setWallpaperExtension("com.noctivar.app.extension", toBytes("noctivar"));
  EXPECT_EQ(mossplate.getCurrentScreensaverExtension(nullptr), "com.noctivar.app.extension");
  EXPECT_EQ(mossplate.getCurrentWallpaperExtension(nullptr), "com.noctivar.app.extension");
  // The writes above leave a backup of the store, which getBackupInfo reports.
  EXPECT_TRUE(mossplate.getBackupInfo().exists);
}

} // namespace
