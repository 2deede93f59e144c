/*
 * Tests for the kit's wallpaper store, from pure layout helpers up to full writes with restart and
 * rollback. The StoreLayout tests call static helpers of ScreensaverManager and WallpaperManager
 * on in-memory dictionaries and check how applyExtensionSlots converts each section. The fixture
 * tests run inside a TempKit, which moves home and system root into a temporary directory, fixes
 * the clock and turns each sleep into a wait for the fake agent's next run, so agentRuns counts
 * restarts and no real time passes. Stores are written and read through PlistManager, and
 * plistutil serves as a second reader of the same files.
 */
#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "kit/ScreensaverManager.h"
#include "kit/StoreWriter.h"
#include "kit/SystemPaths.h"
#include "kit/WallpaperManager.h"
#include "platform/crypto/Sha256.h"
#include "platform/plist/PlistCodec.h"

#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::TempKit;
namespace fs = std::filesystem;

namespace {

// Provider identifier used as the extension in every test; slotsByPlace labels exactly this
// provider "ext".
const std::string kExt = "com.noctivar.app.extension";
// Configuration bytes given to every extension write; the XML test looks for them in the
// Configuration data element.
const Bytes kConfig = toBytes("noctivar");

// Builds the smallest slot providerOfSlot accepts: Content.Choices holding one choice dictionary
// with Provider, Configuration (empty unless given) and an empty Files array.
PlistDictionary slotOf(const std::string& provider, Bytes configuration = {}) {
  PlistDictionary choice{{"Provider", provider}, {"Configuration", std::move(configuration)}, {"Files", PlistArray{}}};
  return PlistDictionary{{"Content", PlistDictionary{{"Choices", PlistArray{PlistValue(choice)}}}}};
}

// Returns the description of a MossplateError thrown by f, or a marker string if f returns
// normally, so one EXPECT_EQ checks both that it threw and what it said; other exception types
// propagate and fail the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MossplateError& e) {
    return e.errorDescription();
  }
  return "(no MossplateError)";
}

// Dereferences get's result without a check, so the caller must know that key holds a dictionary
// in store.
const PlistDictionary& section(const PlistDictionary& store, const std::string& key) {
  return *store.get<PlistDictionary>(key);
}
// Provider of the named slot ("Desktop", "Idle" or "Linked") inside a section, or nullopt when
// providerInSection finds none.
std::optional<std::string> provider(const PlistDictionary& section, const std::string& slot) {
  return WallpaperManager::providerInSection(&section, slot);
}

// The table covers both hex cases, leading and trailing spaces, one character short and one too
// many, an underscore in place of a hyphen and a non-hex digit; only the two well-formed
// 36-character keys pass.
TEST(StoreLayout, ValidDisplayKeys) {
  struct Case {
    const char* key;
    bool valid;
  } cases[] = {
      {"37D8832A-2D66-02CA-B9F7-8F30A301B230", true},
      {"37d8832a-2d66-02ca-b9f7-8f30a301b230", true},
      {"1", false},
      {"Main", false},
      {"", false},
      {" 37D8832A-2D66-02CA-B9F7-8F30A301B230", false},
      {"37D8832A-2D66-02CA-B9F7-8F30A301B230 ", false},
      {"37D8832A-2D66-02CA-B9F7-8F30A301B23", false},
      {"37D8832A-2D66-02CA-B9F7-8F30A301B2300", false},
      {"37D8832A-2D66-02CA-B9F7_8F30A301B230", false},
      {"G7D8832A-2D66-02CA-B9F7-8F30A301B230", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreensaverManager::isValidDisplayKey(c.key), c.valid) << c.key;

  // Of the three keys only the lowercase UUID survives; "1" and "Main" are dropped, and the values
  // do not matter.
  PlistDictionary displays{{"1", 1}, {"37d8832a-2d66-02ca-b9f7-8f30a301b230", 2}, {"Main", 3}};
  EXPECT_EQ(WallpaperManager::filterValidDisplayKeys(displays).keys(),
            std::vector<std::string>{"37d8832a-2d66-02ca-b9f7-8f30a301b230"});
}

// All-spaces mode holds when Spaces is missing, not a dictionary, or an empty dictionary; one
// record, here the default Space under the empty key, ends it.
TEST(StoreLayout, AllSpacesModeAndDesktopExtraction) {
  EXPECT_TRUE(ScreensaverManager::isAllSpacesMode({}));
  EXPECT_TRUE(ScreensaverManager::isAllSpacesMode({{"Spaces", "x"}}));
  EXPECT_TRUE(ScreensaverManager::isAllSpacesMode({{"Spaces", PlistDictionary{}}}));
  EXPECT_FALSE(ScreensaverManager::isAllSpacesMode({{"Spaces", PlistDictionary{{"", PlistDictionary{}}}}}));

  auto linked = slotOf("com.apple.wallpaper.choice.macintosh");
  auto desktop = slotOf("com.apple.wallpaper.choice.image");
  // Desktop wins over Linked when both are dictionaries; a Desktop that is not a dictionary falls
  // back to Linked, and with neither the result is nullopt.
  EXPECT_EQ(ScreensaverManager::extractDesktopConfiguration({{"Linked", linked}}), linked);
  EXPECT_EQ(ScreensaverManager::extractDesktopConfiguration({{"Linked", linked}, {"Desktop", desktop}}), desktop);
  EXPECT_EQ(ScreensaverManager::extractDesktopConfiguration({{"Desktop", "not a slot"}, {"Linked", linked}}), linked);
  EXPECT_EQ(ScreensaverManager::extractDesktopConfiguration({}), std::nullopt);
}

TEST(StoreLayout, SlotsCarryTheirTypes) {
  // The kit is needed because createIdleConfiguration stamps dates from the environment's clock,
  // which TempKit fixes at 1700000000 seconds.
  TempKit kit;
  auto idle = ScreensaverManager::createIdleConfiguration(toBytes("blob"));
  auto* choice = idle.get<PlistDictionary>("Content")->get<PlistArray>("Choices")->front().get<PlistDictionary>();
  EXPECT_EQ(*choice->get<std::string>("Provider"), "com.apple.wallpaper.choice.screen-saver");
  EXPECT_EQ(*choice->get<Bytes>("Configuration"), toBytes("blob"));
  EXPECT_TRUE(choice->get<PlistArray>("Files")->empty());
  // The idle slot carries no EncodedOptionValues; the extension slot below does.
  EXPECT_FALSE(idle.get<PlistDictionary>("Content")->contains("EncodedOptionValues"));
  ASSERT_TRUE(idle.get<PlistDate>("LastSet"));
  EXPECT_DOUBLE_EQ(idle.get<PlistDate>("LastSet")->unixSeconds(), 1700000000.0);
  EXPECT_TRUE(idle.get<PlistDate>("LastUse"));

  WallpaperManager wm;
  // With no option values given, EncodedOptionValues is a binary plist of {values: {}}, and
  // Shuffle is the literal string "$null".
  auto ext = wm.makeExtensionSlotConfiguration(kExt, kConfig, std::nullopt);
  const auto& content = *ext.get<PlistDictionary>("Content");
  EXPECT_EQ(*content.get<std::string>("Shuffle"), "$null");
  EXPECT_EQ(PlistManager::shared().readBinaryPlist(*content.get<Bytes>("EncodedOptionValues")),
            (PlistDictionary{{"values", PlistDictionary{}}}));
  EXPECT_EQ(WallpaperManager::providerOfSlot(&ext), kExt);

  // Components are reals, the colour space is the binary plist of a plain string.
  auto values = WallpaperManager::defaultDesktopOptionValues();
  // The default options nest color/color/color/_0/color, and placement/picker/_0/id below.
  const auto* color = values.get<PlistDictionary>("color")
                          ->get<PlistDictionary>("color")
                          ->get<PlistDictionary>("color")
                          ->get<PlistDictionary>("_0")
                          ->get<PlistDictionary>("color");
  ASSERT_TRUE(color);
  EXPECT_EQ(*color->get<PlistArray>("components"), (PlistArray{0.0, 0.0, 0.0, 1.0}));
  // Checks the stored type itself: the first component must be a double, the type the XML test
  // later expects to see as <real>.
  EXPECT_TRUE(color->get<PlistArray>("components")->front().is<double>());
  // colorSpace is bytes that are themselves a plist, decoding to one plain string.
  EXPECT_EQ(parsePlist(*color->get<Bytes>("colorSpace")), PlistValue("kCGColorSpaceGenericRGB"));
  EXPECT_EQ(*values.get<PlistDictionary>("placement")
                 ->get<PlistDictionary>("picker")
                 ->get<PlistDictionary>("_0")
                 ->get<std::string>("id"),
            "Crop");
}

// providerOfSlot gives nullopt for a null slot, empty Choices, a first choice that is not a
// dictionary, and a Provider that is not a string.
TEST(StoreLayout, ProviderNeedsAFirstChoiceDictionary) {
  EXPECT_EQ(WallpaperManager::providerOfSlot(nullptr), std::nullopt);
  PlistDictionary empty{{"Content", PlistDictionary{{"Choices", PlistArray{}}}}};
  EXPECT_EQ(WallpaperManager::providerOfSlot(&empty), std::nullopt);
  PlistDictionary notDicts{{"Content", PlistDictionary{{"Choices", PlistArray{"x"}}}}};
  EXPECT_EQ(WallpaperManager::providerOfSlot(&notDicts), std::nullopt);
  PlistDictionary numeric{{"Content", PlistDictionary{{"Choices", PlistArray{PlistDictionary{{"Provider", 3}}}}}}};
  EXPECT_EQ(WallpaperManager::providerOfSlot(&numeric), std::nullopt);
}

// applyExtensionSlots(store, desktop, idle) puts the second argument in the Desktop slot and the
// third in the Idle slot; nullopt leaves that slot to be kept from the old section or filled.
TEST(StoreLayout, ApplyingExtensionSlotsPerSection) {
  auto ext = slotOf(kExt);
  auto mac = slotOf("com.apple.wallpaper.choice.macintosh");
  auto dflt = slotOf("default");
  PlistDictionary noChoices{{"Content", PlistDictionary{{"Choices", PlistArray{}}}}};

  // Nothing before: both sections appear, the other slot is filled from the new one.
  auto fresh = WallpaperManager::applyExtensionSlots({}, ext, std::nullopt);
  // Both sections come out with keys in the order Type, Desktop, Idle, and Idle holds the
  // extension even though only the desktop was asked for.
  for (const char* key : {"AllSpacesAndDisplays", "SystemDefault"}) {
    const auto& s = section(fresh, key);
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"Type", "Desktop", "Idle"})) << key;
    EXPECT_EQ(*s.get<std::string>("Type"), "individual");
    EXPECT_EQ(*s.get<PlistDictionary>("Idle"), ext);
  }
  // A fresh store gets no Spaces key.
  EXPECT_FALSE(fresh.contains("Spaces"));

  // desktopOnly picks which argument carries the extension. "linked mac carried": the macintosh
  // Linked slot moves to Idle while Desktop takes the extension; "linked default dropped": a
  // "default" provider is not carried, so Idle gets the extension too; a Linked slot with no
  // choices is likewise dropped.
  struct Case {
    const char* name;
    PlistDictionary before;
    bool desktopOnly;
    std::optional<std::string> desktop, idle;
  } cases[] = {
      {"linked mac carried", {{"Type", "linked"}, {"Linked", mac}}, true, kExt, "com.apple.wallpaper.choice.macintosh"},
      {"linked default dropped", {{"Linked", dflt}}, true, kExt, kExt},
      {"linked without choices dropped", {{"Linked", noChoices}}, false, kExt, kExt},
      {"idle only keeps desktop", {{"Desktop", mac}}, false, "com.apple.wallpaper.choice.macintosh", kExt},
      {"unknown type replaced", {{"Type", "odd"}, {"Other", 1}}, true, kExt, kExt},
  };
  // In every case the Linked slot is gone and Type is forced to "individual", whatever it was
  // before.
  for (const auto& c : cases) {
    PlistDictionary store{{"AllSpacesAndDisplays", c.before}};
    auto out = c.desktopOnly ? WallpaperManager::applyExtensionSlots(store, ext, std::nullopt)
                             : WallpaperManager::applyExtensionSlots(store, std::nullopt, ext);
    const auto& s = section(out, "AllSpacesAndDisplays");
    EXPECT_FALSE(s.contains("Linked")) << c.name;
    EXPECT_EQ(*s.get<std::string>("Type"), "individual") << c.name;
    EXPECT_EQ(provider(s, "Desktop"), c.desktop) << c.name;
    EXPECT_EQ(provider(s, "Idle"), c.idle) << c.name;
  }
  // Keys the kit does not know stay.
  auto kept = WallpaperManager::applyExtensionSlots({{"AllSpacesAndDisplays", PlistDictionary{{"Other", 1}}}}, ext, ext);
  // The unknown key keeps its integer value.
  EXPECT_EQ(*section(kept, "AllSpacesAndDisplays").get<std::int64_t>("Other"), 1);

  // Spaces: each record's "Default" converted, "Displays" and non-dictionary records untouched;
  // an empty "Spaces" stays as it is.
  PlistDictionary displays{{"37D8832A-2D66-02CA-B9F7-8F30A301B230", PlistDictionary{{"Linked", mac}}}};
  // The default Space "" has a non-dictionary Default and a Displays entry; S1 has a Linked
  // macintosh slot; S2 is a record that is not a dictionary at all.
  PlistDictionary store{
      {"Spaces", PlistDictionary{{"", PlistDictionary{{"Default", "odd"}, {"Displays", displays}}},
                                 {"S1", PlistDictionary{{"Default", PlistDictionary{{"Linked", mac}}}}},
                                 {"S2", 7}}}};
  auto out = WallpaperManager::applyExtensionSlots(store, std::nullopt, ext);
  const auto& spaces = section(out, "Spaces");
  // The non-dictionary "odd" Default is replaced by a section whose Idle is the extension.
  EXPECT_EQ(provider(*section(spaces, "").get<PlistDictionary>("Default"), "Idle"), kExt);
  EXPECT_EQ(*section(spaces, "").get<PlistDictionary>("Displays"), displays);
  // S1's linked macintosh moves to Desktop, the slot the extension did not take.
  EXPECT_EQ(provider(*section(spaces, "S1").get<PlistDictionary>("Default"), "Desktop"),
            "com.apple.wallpaper.choice.macintosh");
  EXPECT_EQ(*spaces.get<std::int64_t>("S2"), 7);
  // Even with the extension in both slots, an empty Spaces dictionary gets no records.
  auto emptySpaces = WallpaperManager::applyExtensionSlots({{"Spaces", PlistDictionary{}}}, ext, ext);
  EXPECT_TRUE(section(emptySpaces, "Spaces").empty());
}

// Every slot of a store as "where.slot" -> "ext", "image" or "saver"; "All" is
// "AllSpacesAndDisplays", "System" "SystemDefault", a Space by its key ("" for the default Space),
// a display entry as "<Space>/D" or "Displays/D".
std::map<std::string, std::string> slotsByPlace(const PlistDictionary& store, const std::string& display) {
  // Keys are "place.slot"; only slots with a readable provider are recorded, so a missing slot is
  // simply absent from the map.
  std::map<std::string, std::string> out;
  // Any provider other than the extension and the image choice is labelled "saver", the macintosh
  // choice included.
  auto add = [&](const std::string& where, const PlistDictionary* section) {
    for (const char* slot : {"Desktop", "Idle", "Linked"})
      if (auto p = section ? provider(*section, slot) : std::nullopt)
        out[where + "." + slot] = *p == kExt ? "ext" : *p == "com.apple.wallpaper.choice.image" ? "image" : "saver";
  };
  // The display under test is renamed "D" so the expected maps stay short; other keys, such as
  // "1", appear as they are.
  auto addDisplays = [&](const std::string& where, const PlistDictionary* displays) {
    if (displays)
      for (const auto& e : *displays) add(where + "/" + (e.key == display ? "D" : e.key), e.value.get<PlistDictionary>());
  };
  add("All", store.get<PlistDictionary>("AllSpacesAndDisplays"));
  add("System", store.get<PlistDictionary>("SystemDefault"));
  addDisplays("Displays", store.get<PlistDictionary>("Displays"));
  if (const auto* spaces = store.get<PlistDictionary>("Spaces"))
    for (const auto& e : *spaces) {
      // Dereferences each Space record as a dictionary, so every store passed here must hold only
      // dictionary records under Spaces.
      add(e.key, e.value.get<PlistDictionary>()->get<PlistDictionary>("Default"));
      addDisplays(e.key, e.value.get<PlistDictionary>()->get<PlistDictionary>("Displays"));
    }
  return out;
}

// A section without the slot the extension does not take gets the extension there too, unless the
// readers consult it before a choice for that slot, which it would hide: "AllSpacesAndDisplays"
// before every other section, a Space's "Default" before its own display entries and, for the
// desktop, "SystemDefault". A Space with a record of its own is never answered from "SystemDefault"
// for its screen saver, so a screen saver there does not keep the Space's "Default" from being filled.
TEST(StoreLayout, TheOtherSlotIsFilledWhereItHidesNoChoice) {
  // D is a valid display key; the "1" used in one case is not, and is kept only to show it is
  // ignored.
  const std::string D = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  const auto picture = slotOf("com.apple.wallpaper.choice.image", toBytes("picture"));
  const auto saver = slotOf("com.apple.wallpaper.choice.screen-saver", toBytes("Drift"));
  // Builds a section of Type "individual" holding the given slots.
  auto section = [](std::initializer_list<std::pair<std::string, PlistDictionary>> slots) {
    PlistDictionary s{{"Type", "individual"}};
    for (const auto& [key, slot] : slots) s.set(key, slot);
    return s;
  };
  // A Space record with a Default section, and Displays only when there are any, so an empty
  // Displays is never written.
  auto space = [&](PlistDictionary dflt, PlistDictionary displays = {}) {
    PlistDictionary record{{"Default", std::move(dflt)}};
    if (!displays.empty()) record.set("Displays", std::move(displays));
    return record;
  };
  using Slots = std::map<std::string, std::string>;
  // Names for the desktop flag of each case, so the table reads as which slot the extension takes.
  const bool desktopOnly = true, saverOnly = false;
  struct Case {
    const char* name;
    PlistDictionary store;
    bool desktop;
    Slots after;
  } cases[] = {
      {"linked picture everywhere, wallpaper only",
       {{"AllSpacesAndDisplays", section({{"Linked", picture}})}},
       desktopOnly,
       {{"All.Desktop", "ext"}, {"All.Idle", "image"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"}}},
      {"screen saver everywhere, wallpaper only",
       {{"AllSpacesAndDisplays", section({{"Idle", saver}})}},
       desktopOnly,
       {{"All.Desktop", "ext"}, {"All.Idle", "saver"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"}}},
      {"linked picture everywhere, screen saver only",
       {{"AllSpacesAndDisplays", section({{"Linked", picture}})}},
       saverOnly,
       {{"All.Desktop", "image"}, {"All.Idle", "ext"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"}}},
      {"picture everywhere, screen saver only",
       {{"AllSpacesAndDisplays", section({{"Desktop", picture}})}},
       saverOnly,
       {{"All.Desktop", "image"}, {"All.Idle", "ext"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"}}},
      // A display entry under a key that is no display UUID is never read: it hides nothing.
      {"a Space without a choice, wallpaper only",
       {{"AllSpacesAndDisplays", section({{"Linked", picture}})},
        {"Spaces", PlistDictionary{{"S1", space(section({}), PlistDictionary{{"1", section({{"Idle", saver}})}})}}}},
       desktopOnly,
       {{"All.Desktop", "ext"}, {"All.Idle", "image"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"},
        {"S1.Desktop", "ext"}, {"S1.Idle", "ext"}, {"S1/1.Idle", "saver"}}},
      {"a screen saver for one display of a Space, wallpaper only",
       {{"AllSpacesAndDisplays", section({{"Desktop", picture}})},
        {"Spaces", PlistDictionary{{"S1", space(section({}), PlistDictionary{{D, section({{"Idle", saver}})}})},
                                   {"S2", space(section({}))}}}},
       desktopOnly,
       {{"All.Desktop", "ext"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"}, {"S1.Desktop", "ext"},
        {"S1/D.Idle", "saver"}, {"S2.Desktop", "ext"}, {"S2.Idle", "ext"}}},
      {"a picture for one display of a Space, screen saver only",
       {{"Spaces", PlistDictionary{{"S1", space(section({}), PlistDictionary{{D, section({{"Desktop", picture}})}})},
                                   {"S2", space(section({}))}}}},
       saverOnly,
       {{"All.Idle", "ext"}, {"System.Desktop", "ext"}, {"System.Idle", "ext"}, {"S1.Idle", "ext"},
        {"S1/D.Desktop", "image"}, {"S2.Desktop", "ext"}, {"S2.Idle", "ext"}}},
      {"a screen saver in SystemDefault only, wallpaper only",
       {{"AllSpacesAndDisplays", section({{"Desktop", picture}})},
        {"SystemDefault", section({{"Idle", saver}})},
        {"Spaces", PlistDictionary{{"S1", space(section({}))}}}},
       desktopOnly,
       {{"All.Desktop", "ext"}, {"System.Desktop", "ext"}, {"System.Idle", "saver"}, {"S1.Desktop", "ext"},
        {"S1.Idle", "ext"}}},
      // After a screen saver everywhere the picture is left in SystemDefault alone.
      {"a picture in SystemDefault only, screen saver only",
       {{"AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", saver}}},
        {"SystemDefault", section({{"Desktop", picture}, {"Idle", saver}})},
        {"Spaces", PlistDictionary{{"S1", space(section({{"Idle", saver}}))}}}},
       saverOnly,
       {{"All.Idle", "ext"}, {"System.Desktop", "image"}, {"System.Idle", "ext"}, {"S1.Idle", "ext"}}},
  };
  const auto ext = slotOf(kExt);
  // Each case compares the whole slot map, so a slot filled where it should not be fails as surely
  // as a missing one. In the first case, All's linked picture moves to All.Idle, All.Desktop takes
  // the extension, and the absent SystemDefault gets the extension in both slots.
  for (const auto& c : cases) {
    auto out = c.desktop ? WallpaperManager::applyExtensionSlots(c.store, ext, std::nullopt)
                         : WallpaperManager::applyExtensionSlots(c.store, std::nullopt, ext);
    EXPECT_EQ(slotsByPlace(out, D), c.after) << c.name;
  }
}

class WallpaperExtension : public ::testing::Test {
protected:
  // Declared first, so by member order its ScopedKitEnvironment is active while manager and path
  // are initialised.
  TempKit kit;
  WallpaperManager manager;
  std::string path = SystemPaths::wallpaperIndexPath();

  void writeStore(const PlistDictionary& store) { PlistManager::shared().write(store, path); }
  std::string bytes() const { return TempKit::readFile(path); }
  // A linked picture everywhere, a Space S1 whose Default section has no slots, and an unknown key
  // holding a real that must survive a rewrite.
  PlistDictionary storeWithSpaces() const {
    return PlistDictionary{
        {"AllSpacesAndDisplays", PlistDictionary{{"Type", "individual"}, {"Linked", slotOf("com.apple.wallpaper.choice.image")}}},
        {"Spaces", PlistDictionary{{"S1", PlistDictionary{{"Default", PlistDictionary{{"Type", "individual"}}}}}}},
        {"Unknown", PlistDictionary{{"Keep", 1.5}}}};
  }
};

// Each write restarts the agent, so runs rises by one per case; a write that verifies prints
// nothing when debug is off.
TEST_F(WallpaperExtension, EachSlotIsWrittenRestartedAndVerified) {
  kit.fakeAgent("");
  struct Case {
    WallpaperExtensionSlot slot;
    std::optional<std::string> desktop, idle;
  } cases[] = {
      {WallpaperExtensionSlot::desktop, kExt, "com.apple.wallpaper.choice.image"},
      {WallpaperExtensionSlot::screensaver, "com.apple.wallpaper.choice.image", kExt},
      {WallpaperExtensionSlot::both, kExt, kExt},
  };
  int runs = 0;
  for (const auto& c : cases) {
    writeStore(storeWithSpaces());
    ::testing::internal::CaptureStdout();
    // The trailing false lets the agent restart; nullopt means default option values.
    manager.setWallpaperExtension(kExt, kConfig, c.slot, std::nullopt, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kit.agentRuns(), ++runs);

    PlistDictionary back = PlistManager::shared().read(path);
    // The linked picture keeps the slot the extension does not take; the sections that had no
    // choice get the extension in both slots.
    EXPECT_EQ(provider(section(back, "AllSpacesAndDisplays"), "Desktop"), c.desktop);
    EXPECT_EQ(provider(section(back, "AllSpacesAndDisplays"), "Idle"), c.idle);
    const auto& s1 = *section(back, "Spaces").get<PlistDictionary>("S1")->get<PlistDictionary>("Default");
    for (const PlistDictionary* empty : {&section(back, "SystemDefault"), &s1}) {
      EXPECT_EQ(provider(*empty, "Desktop"), kExt);
      EXPECT_EQ(provider(*empty, "Idle"), kExt);
    }
    EXPECT_EQ(*section(back, "Unknown").get<double>("Keep"), 1.5); // reals stay reals
    // Both getters read back the providers of the All section, since it is looked at first.
    EXPECT_EQ(manager.getCurrentWallpaperExtension(nullptr), c.desktop);
    EXPECT_EQ(manager.getCurrentScreensaverExtension(nullptr), c.idle);
  }
  // killall gets "WallpaperAgent" once per write, three times in all.
  EXPECT_EQ(kit.agentArguments(), "WallpaperAgent\nWallpaperAgent\nWallpaperAgent\n");
  // Three restarts at 3 seconds each add up to the 9 seconds the fake sleep recorded without
  // waiting.
  EXPECT_EQ(kit.slept, std::chrono::seconds(9));
}

TEST_F(WallpaperExtension, AnIndependentReaderSeesEveryTypeAsWritten) {
  kit.fakeAgent("");
  manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::desktop, std::nullopt, false);
  std::string xml = TempKit::plistAsXml(path);
  // Each needle pins a value's type as the tool prints it: Shuffle a string, LastSet a date,
  // Configuration data, Files an empty array; the tab runs fix how deep each key sits.
  for (const char* needle : {"<key>Shuffle</key>\n\t\t\t\t<string>$null</string>",
                             "<key>LastSet</key>\n\t\t\t<date>2023-11-14T22:13:20Z</date>",
                             "<key>Configuration</key>\n\t\t\t\t\t\t<data>\n\t\t\t\t\t\tbm9jdGl2YXI=\n\t\t\t\t\t\t</data>",
                             "<key>Files</key>\n\t\t\t\t\t\t<array/>", "<key>EncodedOptionValues</key>"})
    EXPECT_NE(xml.find(needle), std::string::npos) << needle << "\n" << xml;

  // The options blob, read by the same tool: components are reals.
  PlistDictionary back = PlistManager::shared().read(path);
  const auto& desktop = *section(back, "AllSpacesAndDisplays").get<PlistDictionary>("Desktop");
  // The options blob is written to its own file so plistutil can read it too; finding no <integer>
  // means every number in it is a real.
  fs::path blob = kit.dir / "options.plist";
  const Bytes& encoded = *desktop.get<PlistDictionary>("Content")->get<Bytes>("EncodedOptionValues");
  TempKit::writeFile(blob, std::string(encoded.begin(), encoded.end()));
  std::string options = TempKit::plistAsXml(blob);
  EXPECT_NE(options.find("<real>0.0</real>"), std::string::npos) << options;
  EXPECT_NE(options.find("<real>1</real>"), std::string::npos) << options;
  EXPECT_NE(options.find("<string>Crop</string>"), std::string::npos) << options;
  EXPECT_EQ(options.find("<integer>"), std::string::npos) << options;
}

// Option values given by the caller apply to the Desktop slot only, even when the extension takes
// both slots.
TEST_F(WallpaperExtension, CallerOptionValuesGoToTheDesktopSlotOnly) {
  kit.fakeAgent("");
  PlistDictionary values{{"placement", "Fit"}, {"scale", 0.5}};
  manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::both, values, false);
  PlistDictionary back = PlistManager::shared().read(path);
  auto options = [&](const char* slot) {
    // Reads SystemDefault, which received the extension in both slots.
    const auto& s = *section(back, "SystemDefault").get<PlistDictionary>(slot);
    return PlistManager::shared().readBinaryPlist(*s.get<PlistDictionary>("Content")->get<Bytes>("EncodedOptionValues"));
  };
  EXPECT_EQ(options("Desktop"), (PlistDictionary{{"values", values}}));
  EXPECT_EQ(options("Idle"), (PlistDictionary{{"values", PlistDictionary{}}}));
}

// What the kit does not set comes back bit for bit; what the file format cannot carry through a
// rewrite is refused, and the store stays as it was.
TEST_F(WallpaperExtension, ValuesTheKitDoesNotSetComeBackBitForBit) {
  // Values at the format's edges: the largest unsigned 64-bit number, which no int64 can hold, a
  // string with an embedded NUL, a date with a fraction below microseconds, and the inexact real
  // 0.1.
  const PlistDictionary untouched{{"Big", PlistUnsigned{18446744073709551615u}},
                                  {"Text", std::string("a\0b", 3)},
                                  {"When", PlistDate{736672089.123456789}},
                                  {"Real", 0.1}};
  PlistDictionary store = storeWithSpaces();
  store.set("Unknown", untouched);
  writeStore(store);
  // Restart is skipped, so this test needs no fake agent.
  manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::both, std::nullopt, true);
  const PlistDictionary back = PlistManager::shared().read(path);
  EXPECT_EQ(section(back, "Unknown"), untouched);
  // Reading Big as int64 gives nullptr, so it came back as PlistUnsigned and not as a signed
  // integer.
  EXPECT_EQ(section(back, "Unknown").get<std::int64_t>("Big"), nullptr);

  // A string the file holds as UTF-16 with a lone surrogate has no faithful text: the store is not
  // read, so not rewritten.
  std::string bytes = toString(toBinaryPlist(PlistDictionary{{"Name", "\xC3\xA9t\xC3\xA9"}})); // UTF-16 "été"
  // Finds the string's UTF-16 code units in the binary plist so they can be altered in place.
  const auto at = bytes.find(std::string("\x00\xE9\x00t\x00\xE9", 6));
  ASSERT_NE(at, std::string::npos);
  // Overwrites only the first code unit; the length and the offset table stay valid, so only the
  // text is wrong.
  bytes.replace(at, 2, "\xD8\x3D");
  TempKit::writeFile(path, bytes);
  EXPECT_EQ(messageOf([&] { manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::both, std::nullopt, true); }),
            "Failed to read plist: " + path + ": string is not valid UTF-16");
  // The failed read leaves the file byte for byte as it was.
  EXPECT_EQ(this->bytes(), bytes);
}

TEST_F(WallpaperExtension, SkipRestartOnlyWrites) {
  kit.fakeAgent("");
  // With restart skipped there is no agent run, no killall call and no sleep, yet the store
  // already names the extension.
  manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::both, std::nullopt, true);
  EXPECT_EQ(kit.agentRuns(), 0);
  EXPECT_FALSE(fs::exists(kit.dir / "agent-args"));
  EXPECT_EQ(kit.slept, std::chrono::nanoseconds(0));
  EXPECT_EQ(manager.getCurrentScreensaverExtension(nullptr), kExt);
}

TEST_F(WallpaperExtension, AStoreTheAgentRewritesIsPutBackExactly) {
  writeStore(PlistDictionary{{"Version", 1}});
  // After two writes the .backup copy holds the Version 1 store, which differs from the current
  // one.
  writeStore(storeWithSpaces()); // the ".backup" copy now holds the older Version 1 store
  std::string before = bytes();
  std::string staleBackup = TempKit::readFile(path + ".backup");
  ASSERT_NE(before, staleBackup);
  // On its first run the agent swaps in that stale store, so the check after the restart cannot
  // find the extension and the kit rolls back.
  kit.fakeAgentRewritingOnce(path, TempKit::readFile(path + ".backup"));

  ::testing::internal::CaptureStdout();
  std::string message = messageOf([&] { manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::both, std::nullopt, false); });
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "Invalid configuration: Wallpaper extension 'com.noctivar.app.extension' did not apply after "
                     "WallpaperAgent restart");
  // Without debug the output is only the two rollback lines.
  EXPECT_EQ(out, "🔧 Auto-rolling back...\n✅ Auto-rollback completed successfully\n");
  // Two runs: the restart after the write and the restart after the rollback.
  kit.waitForAgentRuns(2); // restarted again after the rollback
  EXPECT_EQ(bytes(), before);
  // The rollback restores its own copy of the previous store; the .backup file keeps its older
  // content.
  EXPECT_EQ(TempKit::readFile(path + ".backup"), staleBackup); // the backup copy is left alone
}

TEST_F(WallpaperExtension, AStoreThatDidNotExistIsRemovedAgain) {
  // No store exists before the write; the agent replaces the new one with garbage, so verification
  // fails.
  kit.fakeAgentRewritingOnce(path, "garbage");
  std::string message = messageOf([&] { manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::desktop, std::nullopt, false); });
  EXPECT_NE(message.find("did not apply"), std::string::npos);
  kit.waitForAgentRuns(2);
  // Rolling back a store that did not exist removes it, and no .backup is left behind.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".backup"));
}

TEST_F(WallpaperExtension, RefusalsLeaveTheStoreAlone) {
  kit.fakeAgent("");
  // An empty identifier is refused before the store is read.
  EXPECT_EQ(messageOf([&] { manager.setWallpaperExtension("", kConfig, WallpaperExtensionSlot::both, std::nullopt, false); }),
            "Invalid configuration: Extension bundle identifier cannot be empty");
  TempKit::writeFile(path, "not a plist");
  // An unreadable store stops the write; the message carries the path and the parser's reason.
  EXPECT_EQ(messageOf([&] { manager.setWallpaperExtension(kExt, kConfig, WallpaperExtensionSlot::both, std::nullopt, false); }),
            "Failed to read plist: " + path + ": not a property list: expected an element");
  EXPECT_EQ(bytes(), "not a plist");
  // Nothing was written and the agent never ran; the getter then reports nullopt for the
  // unreadable store.
  EXPECT_EQ(kit.agentRuns(), 0);
  EXPECT_EQ(manager.getCurrentWallpaperExtension(nullptr), std::nullopt);
}

TEST_F(WallpaperExtension, CurrentProviderLooksAtAllSpacesThenSpacesThenTheDefault) {
  // Lookup goes AllSpacesAndDisplays, then Spaces in dictionary order, then SystemDefault. S0's
  // Default has no slots and is skipped; S2 comes before S1 because it was inserted first.
  PlistDictionary store{
      {"AllSpacesAndDisplays", PlistDictionary{{"Desktop", slotOf("a.desktop")}}},
      {"Spaces", PlistDictionary{{"S0", PlistDictionary{{"Default", PlistDictionary{}}}},
                                 {"S2", PlistDictionary{{"Default", PlistDictionary{{"Idle", slotOf("s2.idle")}}}}},
                                 {"S1", PlistDictionary{{"Default", PlistDictionary{{"Idle", slotOf("s1.idle")}}}}}}},
      {"SystemDefault", PlistDictionary{{"Idle", slotOf("default.idle")}, {"Desktop", slotOf("default.desktop")}}}};
  writeStore(store);
  EXPECT_EQ(manager.getCurrentWallpaperExtension(nullptr), "a.desktop");
  EXPECT_EQ(manager.getCurrentScreensaverExtension(nullptr), "s2.idle"); // dictionary order, before SystemDefault
  store.erase("Spaces");
  store.erase("AllSpacesAndDisplays");
  writeStore(store);
  // With All and Spaces erased, the desktop answer falls through to SystemDefault.
  EXPECT_EQ(manager.getCurrentWallpaperExtension(nullptr), "default.desktop");
}

// The road every screen-saver write takes, line by line.
class AutoRollback : public ::testing::Test {
protected:
  TempKit kit;
  std::string path = SystemPaths::wallpaperIndexPath();
  StoreWriter writer{PlistManager::shared()};
  PlistDictionary newStore{{"AllSpacesAndDisplays", PlistDictionary{{"Type", "individual"}}}};

  // Captures stdout around one writeWithAutoRollback call; outcome, when given, receives the
  // result, and wait defaults to the 3.0 seconds printed in head.
  std::string run(bool restart, bool debug, std::optional<StoreVerification> verification, WriteOutcome* outcome = nullptr,
                  double wait = 3.0) {
    ::testing::internal::CaptureStdout();
    WriteOutcome o = writer.writeWithAutoRollback(newStore, path, restart, wait, debug, verification);
    if (outcome) *outcome = o;
    return ::testing::internal::GetCapturedStdout();
  }
  // SHA-256 of newStore's binary plist, the value the writer prints after writing, so the writer
  // must serialise newStore to exactly these bytes.
  std::string newChecksum() const {
    return sha256Hex(std::string_view(reinterpret_cast<const char*>(toBinaryPlist(PlistValue(newStore)).data()),
                                      toBinaryPlist(PlistValue(newStore)).size()));
  }
  std::string newSize() const { return std::to_string(toBinaryPlist(PlistValue(newStore)).size()); }
  // Debug prefix shared by every restarting run, up to the settle wait; pre is the old file's
  // checksum, or "N/A" when there was no file.
  std::string head(const std::string& pre) const {
    return "🔧 DEBUG: Starting writeWithAutoRollback\n🔧 DEBUG: Target path: " + path +
           "\n🔧 DEBUG: Restart agent: true\n🔧 DEBUG: Pre-write checksum: " + pre +
           "\n🔧 DEBUG: Post-write checksum: " + newChecksum() + "\n🔧 DEBUG: File size after write: " + newSize() +
           "\n🔧 DEBUG: Restarting WallpaperAgent...\n🔧 DEBUG: Waiting 3.0 seconds for system to settle...\n";
  }
};

TEST_F(AutoRollback, WithoutRestartTheDebugOutputEndsAfterTheFileSize) {
  kit.fakeAgent("");
  WriteOutcome outcome{};
  // Without a restart the verification is never called, so even an always-false check leaves the
  // write in place.
  std::string out = run(false, true, StoreVerification{"Drift", ScreensaverTarget::everywhere(), [] { return false; }}, &outcome);
  EXPECT_EQ(out, "🔧 DEBUG: Starting writeWithAutoRollback\n🔧 DEBUG: Target path: " + path +
                     "\n🔧 DEBUG: Restart agent: false\n🔧 DEBUG: Pre-write checksum: N/A\n🔧 DEBUG: Post-write checksum: " +
                     newChecksum() + "\n🔧 DEBUG: File size after write: " + newSize() +
                     "\n🔧 DEBUG: writeWithAutoRollback completed\n");
  // With restart off, the killall script is never run, so agent-args is not created.
  EXPECT_EQ(outcome, WriteOutcome::writtenWithoutRestart);
  EXPECT_FALSE(fs::exists(kit.dir / "agent-args"));
  EXPECT_EQ(PlistManager::shared().read(path), newStore);
}

TEST_F(AutoRollback, VerifiedAndUnverifiedRoads) {
  kit.fakeAgent("");
  // An existing store gives the runs below a real pre-write checksum.
  PlistManager::shared().write(PlistDictionary{{"Old", true}}, path);
  std::string old = TempKit::readFile(path);
  std::string oldChecksum = sha256Hex(old);
  auto target = ScreensaverTarget::displaySpace(1, 2);

  WriteOutcome outcome{};
  // Verification succeeds: the debug lines show the module, the target's description and success,
  // and the store is not touched again.
  EXPECT_EQ(run(true, true, StoreVerification{"Drift", target, [] { return true; }}, &outcome),
            head(oldChecksum) +
                "🔧 DEBUG: Semantic verification result: SUCCESS\n🔧 DEBUG: Expected module: Drift\n"
                "🔧 DEBUG: Target: displaySpace(display: 1, space: 2)\n"
                "🔧 DEBUG: Semantic verification passed - screensaver correctly applied\n"
                "🔧 DEBUG: writeWithAutoRollback completed\n");
  EXPECT_EQ(outcome, WriteOutcome::applied);
  EXPECT_EQ(kit.agentRuns(), 1);

  // Puts the old bytes back so each later run starts from the same pre-write checksum in head.
  TempKit::writeFile(path, old);
  // Same failure without debug: only the warning and the two rollback lines are printed.
  EXPECT_EQ(run(true, false, StoreVerification{"Drift", target, [] { return false; }}, &outcome),
            "⚠️ Semantic verification failed - screensaver configuration did not apply correctly\n"
            "🔧 Auto-rolling back...\n✅ Auto-rollback completed successfully\n");
  EXPECT_EQ(outcome, WriteOutcome::rolledBack);
  EXPECT_EQ(TempKit::readFile(path), old);
  // Three runs so far: one for the first write, then a restart after the write and another after
  // the rollback.
  kit.waitForAgentRuns(3);

  EXPECT_EQ(run(true, true, StoreVerification{"Drift", ScreensaverTarget::space("S-1"), [] { return false; }}, &outcome),
            head(oldChecksum) +
                "🔧 DEBUG: Semantic verification result: FAILED\n🔧 DEBUG: Expected module: Drift\n"
                "🔧 DEBUG: Target: space(\"S-1\")\n"
                "⚠️ Semantic verification failed - screensaver configuration did not apply correctly\n"
                "🔧 DEBUG: Expected module 'Drift' not found for target space(\"S-1\")\n"
                "🔧 Auto-rolling back...\n🔧 DEBUG: Restarting WallpaperAgent after rollback...\n"
                "✅ Auto-rollback completed successfully\n🔧 DEBUG: writeWithAutoRollback completed\n");
  EXPECT_EQ(TempKit::readFile(path), old);
  // Two more runs from the third write, five in all.
  kit.waitForAgentRuns(5);

  // A verification that throws is handled like a failed one: its error description is printed
  // under debug and the store is rolled back.
  EXPECT_EQ(run(true, true,
                StoreVerification{"Drift", ScreensaverTarget::display(2),
                                  []() -> bool { throw MossplateError::spaceNotFound(); }},
                &outcome),
            head(oldChecksum) +
                "⚠️ Unable to verify screensaver configuration after WallpaperAgent restart\n"
                "🔧 DEBUG: Verification error: Space not found\n🔧 Auto-rolling back...\n"
                "🔧 DEBUG: Restarting WallpaperAgent after rollback...\n"
                "✅ Auto-rollback completed successfully\n🔧 DEBUG: writeWithAutoRollback completed\n");
  EXPECT_EQ(outcome, WriteOutcome::rolledBack);
  EXPECT_EQ(TempKit::readFile(path), old);
}

TEST_F(AutoRollback, WithoutVerificationTheChecksumsAreCompared) {
  kit.fakeAgent("");
  WriteOutcome outcome{};
  // With no verification given, the store is re-read after the restart and its checksum compared
  // with the written one; the fake agent leaves the file alone, so they match.
  std::string out = run(true, true, std::nullopt, &outcome);
  EXPECT_EQ(out, head("N/A") +
                     "🔧 DEBUG: No verification parameters provided - skipping semantic verification\n"
                     "🔧 DEBUG: Post-restart checksum: " + newChecksum() + "\n🔧 DEBUG: File size after restart: " +
                     newSize() + "\n🔧 DEBUG: Checksums match: true\n🔧 DEBUG: writeWithAutoRollback completed\n");
  EXPECT_EQ(outcome, WriteOutcome::applied);
  // One restart, one 3-second wait.
  EXPECT_EQ(kit.slept, std::chrono::seconds(3));
}

TEST_F(AutoRollback, ARollbackAfterACreatedStoreRemovesIt) {
  kit.fakeAgent("");
  // No store existed before, so the failed verification removes the created file.
  run(true, false, StoreVerification{"Drift", ScreensaverTarget::everywhere(), [] { return false; }});
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(AutoRollback, UnusableWaitsAreRefusedBeforeAnyWrite) {
  kit.fakeAgent("");
  // Negative, NaN, infinite and very large waits are all refused; rfind with position 0 tests that
  // the message begins with the prefix.
  for (double wait : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e10}) {
    std::string message = messageOf([&] { writer.writeWithAutoRollback(newStore, path, true, wait, false, std::nullopt); });
    EXPECT_EQ(message.rfind("Invalid configuration: Wait time must be", 0), 0u) << message;
  }
  // No file was created and the agent never ran for any refused wait.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(kit.agentRuns(), 0);
  // Zero is a wait like any other.
  EXPECT_EQ(writer.writeWithAutoRollback(newStore, path, true, 0.0, false, std::nullopt), WriteOutcome::applied);
  // decimal keeps at least one fractional digit: 3.0 prints as "3.0", while 0.25 keeps both
  // digits.
  EXPECT_EQ(StoreWriter::decimal(3.0), "3.0");
  EXPECT_EQ(StoreWriter::decimal(0.25), "0.25");
}

} // namespace
