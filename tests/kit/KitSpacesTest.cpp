#include "kit/ScreensaverManager.h"
#include "kit/SpacesManager.h"
#include "kit/SystemScreens.h"
#include "kit/WindowServerDisplayManager.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::FxDisplay;
using noctivar::kit::testing::KitFixture;
using noctivar::kit::testing::TempKit;

namespace {

// Fixed display UUIDs; C serves as a display without Spaces or as a detached one.
const std::string A = "AAAAAAAA-0000-0000-0000-000000000001";
const std::string B = "BBBBBBBB-0000-0000-0000-000000000002";
const std::string C = "CCCCCCCC-0000-0000-0000-000000000003";

// A Screen carrying only an NSScreenNumber, which is all getDisplayUUID needs here.
Screen screenNumbered(std::uint32_t n) {
  Screen s;
  s.deviceDescription.set("NSScreenNumber", static_cast<std::int64_t>(n));
  return s;
}

// Two displays: the main one (screen 1) with three Spaces, a second (screen 2) with two, whose
// first Space has the smaller id64, so the window server's order and the tree's differ.
class Spaces : public ::testing::Test {
protected:
  // The manager exists before any test writes the sources, yet answers reflect each later write,
  // so it reads the sources on each call.
  TempKit kit;
  KitFixture fx{kit};
  ScreensaverManager manager;

  void SetUp() override {
    auto& main = fx.display(1, A, "Studio");
    main.main = true;
    // SPACE-2 is current on the main display and SPACE-4 on the side one; the side's id64s (5, 6)
    // are below the main's (10 to 12).
    main.spaces = {{"SPACE-1", 10, 4}, {"SPACE-2", 11, 5, true}, {"SPACE-3", 12, 6}};
    auto& side = fx.display(2, B, "Side");
    side.spaces = {{"SPACE-4", 5, 7, true}, {"SPACE-5", 6, 8}};
  }

  // Flattens one monitor of the tree into its uuid, screen number, numbered Spaces and current
  // Space.
  struct Row {
    std::string uuid;
    std::int64_t displayNumber;
    std::vector<std::pair<std::int64_t, std::string>> spaces; // space number, uuid
    std::optional<std::string> current;
  };
  std::vector<Row> rows() {
    std::vector<Row> out;
    PlistDictionary tree = manager.getNativeSpaceTree();
    for (const auto& m : *tree.get<PlistArray>("monitors")) {
      const auto& monitor = *m.get<PlistDictionary>();
      Row r{*monitor.get<std::string>("uuid"), *monitor.get<std::int64_t>("display_number"), {}, std::nullopt};
      for (const auto& s : *monitor.get<PlistArray>("spaces")) {
        const auto& space = *s.get<PlistDictionary>();
        r.spaces.emplace_back(*space.get<std::int64_t>("space_number"), *space.get<std::string>("uuid"));
        if (*space.get<bool>("is_current")) r.current = *space.get<std::string>("uuid");
      }
      out.push_back(std::move(r));
    }
    return out;
  }
};

// The side display sorts first because its first id64 (5) is below the main's (10). Space numbers
// run on across displays in tree order: the side's Spaces are 1 and 2, the main's 3 to 5.
// display_number is the screen number, not the position.
TEST_F(Spaces, NativeTreeOrdersDisplaysByFirstSpaceAndNumbersThemByScreen) {
  fx.write();
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].uuid, B);
  EXPECT_EQ(r[0].displayNumber, 2);
  EXPECT_EQ(r[0].spaces, (std::vector<std::pair<std::int64_t, std::string>>{{1, "SPACE-4"}, {2, "SPACE-5"}}));
  EXPECT_EQ(r[0].current, "SPACE-4");
  EXPECT_EQ(r[1].uuid, A);
  EXPECT_EQ(r[1].displayNumber, 1);
  EXPECT_EQ(r[1].spaces,
            (std::vector<std::pair<std::int64_t, std::string>>{{3, "SPACE-1"}, {4, "SPACE-2"}, {5, "SPACE-3"}}));
  EXPECT_EQ(r[1].current, "SPACE-2");

  PlistDictionary tree = manager.getNativeSpaceTree();
  const auto& first = *tree.get<PlistArray>("monitors")->front().get<PlistDictionary>();
  EXPECT_EQ(*first.get<std::string>("name"), "Side");
  const auto& space = *first.get<PlistArray>("spaces")->front().get<PlistDictionary>();
  // The key order of a Space dictionary is fixed, and managed_id carries the ManagedSpaceID.
  EXPECT_EQ(space.keys(), (std::vector<std::string>{"space_number", "id", "managed_id", "uuid", "is_current"}));
  EXPECT_EQ(*space.get<std::int64_t>("managed_id"), 7);
  // The main display's name gets " (Main)" appended.
  EXPECT_EQ(*tree.get<PlistArray>("monitors")->back().get<PlistDictionary>()->get<std::string>("name"), "Studio (Main)");

  // Spaces are addressed by display and the global Space number: number 4 is SPACE-2 on display 1,
  // while number 1 belongs to display 2, so display 1 has no Space 1.
  EXPECT_EQ(manager.getSpaceUUID(1, 4), "SPACE-2");
  EXPECT_EQ(manager.getSpaceUUID(1, 1), std::nullopt); // Space 1 is on display 2
  EXPECT_EQ(manager.getAllSpaceUUIDs(2), (std::vector<std::string>{"SPACE-4", "SPACE-5"}));
  // A display number that matches no screen gives an empty list.
  EXPECT_TRUE(manager.getAllSpaceUUIDs(3).empty());
}

TEST_F(Spaces, NativeTreeSkipsIncompleteDisplaysAndSpaces) {
  fx.write();
  PlistArray answer = fx.managedDisplaySpaces();
  // The second display (first in the tree) loses its current Space; the first gets a Space without
  // a uuid and an id64 written as a real; a third display has no Spaces at all.
  answer[1].get<PlistDictionary>()->erase("Current Space");
  auto& spacesOfA = *answer[0].get<PlistDictionary>()->get<PlistArray>("Spaces");
  // This Space has no uuid and is dropped, so it takes no Space number.
  spacesOfA.insert(spacesOfA.begin() + 1, PlistDictionary{{"id64", 99}, {"ManagedSpaceID", 1}});
  // After the insertion, index 2 holds SPACE-2.
  spacesOfA[2].get<PlistDictionary>()->set("id64", 11.0);
  answer.push_back(PlistDictionary{{"Display Identifier", C}, {"Spaces", PlistArray{}}, {"Current Space", PlistDictionary{{"id64", 1}}}});
  // Z comes first in the array, but without Spaces it sorts after A while still staying ahead of
  // C.
  answer.insert(answer.begin(), PlistDictionary{{"Display Identifier", "Z"}, {"Spaces", PlistArray{}}, {"Current Space", PlistDictionary{{"id64", 1}}}});
  fx.writeManagedDisplaySpaces(answer);

  auto r = rows();
  // The side display is dropped entirely for lacking a current Space, leaving three monitors.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].uuid, A); // first, numbered from 1: the missing display shifts nothing
  EXPECT_EQ(r[0].spaces,
            (std::vector<std::pair<std::int64_t, std::string>>{{1, "SPACE-1"}, {2, "SPACE-2"}, {3, "SPACE-3"}}));
  EXPECT_EQ(r[0].current, "SPACE-2"); // 11.0 equals 11
  EXPECT_EQ(r[1].uuid, "Z");          // displays without Spaces keep their order, after the others
  // "Z" matches no screen, so its number is 0.
  EXPECT_EQ(r[1].displayNumber, 0);
  EXPECT_EQ(r[2].uuid, C);

  // A top-level value that is not an array, or an array of non-dictionaries, gives an empty
  // monitors list rather than an error.
  fx.writeManagedDisplaySpaces(PlistValue("not a list"));
  EXPECT_EQ(manager.getNativeSpaceTree(), (PlistDictionary{{"monitors", PlistArray{}}}));
  fx.writeManagedDisplaySpaces(PlistArray{PlistValue(1)});
  EXPECT_EQ(manager.getNativeSpaceTree(), (PlistDictionary{{"monitors", PlistArray{}}}));
}

// The window server names the main display "Main" here; with display sets present, the tree shows
// A and screen number 1 instead.
TEST_F(Spaces, MainIsReplacedByTheMainScreensUUIDWhenKnown) {
  fx.displays[0].identifier = "Main";
  fx.write();
  auto r = rows();
  EXPECT_EQ(r[1].uuid, A);
  EXPECT_EQ(r[1].displayNumber, 1);

  // Without display sets the main screen's UUID is unknown: "Main" stays, names itself, number 0.
  fx.writeDisplaySets(PlistDictionary{});
  r = rows();
  EXPECT_EQ(r[1].uuid, "Main");
  EXPECT_EQ(r[1].displayNumber, 0);
  PlistDictionary tree = manager.getNativeSpaceTree();
  // The name falls back to the identifier itself.
  EXPECT_EQ(*tree.get<PlistArray>("monitors")->back().get<PlistDictionary>()->get<std::string>("name"), "Main");
}

TEST_F(Spaces, SpaceListMergesTheStoreAndThePreferences) {
  fx.displays[0].identifier = "Main";
  fx.write();
  PlistDictionary config = fx.spacesConfiguration();
  auto& monitors = *config.get<PlistDictionary>("Management Data")->get<PlistArray>("Monitors");
  // A collapsed Space with AutoCreated 0 on the main monitor, the one identified as "Main".
  monitors[0].get<PlistDictionary>()->set("Collapsed Space",
                                          PlistDictionary{{"ManagedSpaceID", 9}, {"uuid", "COLLAPSED"}, {"AutoCreated", 0}});
  fx.writeSpacesConfiguration(config);
  // Store records: SPACE-2 naming A under Displays, an OLD-SPACE the preferences lack, an empty
  // key, SystemDefault, and a non-dictionary entry that the list leaves out.
  fx.writeStore(PlistDictionary{
      {"Spaces", PlistDictionary{{"SPACE-2", PlistDictionary{{"Displays", PlistDictionary{{A, PlistDictionary{}}}}}},
                                 {"OLD-SPACE", PlistDictionary{}},
                                 {"", PlistDictionary{}},
                                 {"SystemDefault", PlistDictionary{}},
                                 {"NOT-A-RECORD", 3}}}});

  auto uuids = [](const std::vector<SpaceInfo>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.uuid);
    return out;
  };
  auto all = manager.listSpaces();
  EXPECT_EQ(uuids(all), (std::vector<std::string>{"SPACE-1", "SPACE-2", "SPACE-3", "COLLAPSED", "", "OLD-SPACE",
                                                  "SystemDefault", "SPACE-4", "SPACE-5"}));
  // Active Spaces drop the historical ones, COLLAPSED and OLD-SPACE; every other Space keeps its
  // place.
  EXPECT_EQ(uuids(manager.getActiveSpaces()),
            (std::vector<std::string>{"SPACE-1", "SPACE-2", "SPACE-3", "", "SystemDefault", "SPACE-4", "SPACE-5"}));
  const SpaceInfo& space2 = all[1];
  // displayUUIDs come from the store record's Displays keys, and spaceID is the managed ID 5.
  // displayIdentifier keeps the raw "Main" rather than A.
  EXPECT_EQ(space2.displayUUIDs, std::vector<std::string>{A});
  EXPECT_EQ(space2.spaceID, 5);
  EXPECT_EQ(space2.displayIdentifier, "Main");
  EXPECT_TRUE(space2.isCurrent);
  EXPECT_FALSE(space2.isHistorical);
  EXPECT_TRUE(all[3].isHistorical); // collapsed, even though not auto-created
  EXPECT_TRUE(all[5].isHistorical); // a store Space the preferences do not know
  // The empty-named record answers as the default Space and is not historical, although the
  // preferences do not list it.
  EXPECT_FALSE(all[4].isHistorical);

  EXPECT_EQ(manager.getActiveSpace()->uuid, "SPACE-2");
  // Lookup is by managed ID: 7 is SPACE-4, and an unknown ID gives nothing.
  EXPECT_EQ(manager.getSpaceByID(7)->uuid, "SPACE-4");
  EXPECT_EQ(manager.getSpaceByID(70), std::nullopt);
  // With the flag set, B gets both its Spaces; with the default, A gets only SPACE-2, the one
  // store record naming A under Displays.
  EXPECT_EQ(uuids(manager.getSpacesForDisplay(B, true)), (std::vector<std::string>{"SPACE-4", "SPACE-5"}));
  EXPECT_EQ(uuids(manager.getSpacesForDisplay(A)), std::vector<std::string>{"SPACE-2"});

  // Without a current Space the default Space answers; without "Spaces" in the store nothing does.
  fx.writeSpacesConfiguration(PlistDictionary{});
  EXPECT_EQ(manager.getActiveSpace()->uuid, "");
  fx.writeStore(PlistDictionary{});
  EXPECT_TRUE(manager.listSpaces().empty());
  EXPECT_EQ(manager.getActiveSpace(), std::nullopt);
}

// Parsed entries come back sorted by ManagedSpaceID across monitors. A missing ID reads as 0, a
// missing uuid as "" and a missing Display Identifier as "Unknown". The collapsed Space follows
// the regular Space that has the same ID.
TEST(SpacesPreferences, ParsingTable) {
  PlistDictionary config{
      {"Management Data",
       PlistDictionary{
           {"Monitors",
            PlistArray{PlistValue(PlistDictionary{
                           {"Current Space", PlistDictionary{{"uuid", "U2"}}},
                           {"Spaces", PlistArray{PlistValue(PlistDictionary{{"ManagedSpaceID", 3}, {"uuid", "U3"}}),
                                                 PlistValue(PlistDictionary{{"ManagedSpaceID", 2}, {"uuid", "U2"}}),
                                                 PlistValue(PlistDictionary{{"uuid", "U0"}})}},
                           {"Collapsed Space", PlistDictionary{{"ManagedSpaceID", 2}, {"uuid", "C"}, {"AutoCreated", 1}}}}),
                       PlistValue(PlistDictionary{{"Display Identifier", "D2"},
                                                  {"Spaces", PlistArray{PlistValue(PlistDictionary{{"ManagedSpaceID", 1}})}}})}}}}};
  auto spaces = SpacesManager::parseSpacesConfiguration(config);
  std::vector<MissionControlSpace> expected = {
      {0, "U0", "Unknown", false, false, false}, {1, "", "D2", false, false, false},
      {2, "U2", "Unknown", true, false, false},  {2, "C", "Unknown", false, true, true},
      {3, "U3", "Unknown", false, false, false}};
  EXPECT_EQ(spaces, expected);
  // No Management Data, or Monitors that is not an array, gives an empty list.
  EXPECT_TRUE(SpacesManager::parseSpacesConfiguration({}).empty());
  EXPECT_TRUE(SpacesManager::parseSpacesConfiguration({{"Management Data", PlistDictionary{{"Monitors", 1}}}}).empty());
}

TEST(DisplaySets, ParsingTable) {
  auto entry = [](const std::string& uuid, bool withHz = true) {
    PlistDictionary info{{"Wide", 2560}, {"High", 1440}, {"Scale", 2}};
    if (withHz) info.set("Hz", 60);
    return PlistValue(PlistDictionary{{"UUID", uuid}, {"CurrentInfo", info}});
  };
  auto config = [](std::int64_t version, PlistArray entries) {
    return PlistValue(PlistDictionary{{"ConfigVersion", version}, {"DisplayConfig", std::move(entries)}});
  };
  // Configs by version: 3 {B, C}, 1 {C, NOHZ}, 1 {A}, 4 {B, C}, 5 {B}.
  PlistDictionary sets{{"Configs", PlistArray{config(3, {entry(B), entry(C)}), config(1, {entry(C), entry("NOHZ", false)}),
                                              config(1, {entry(A)}), config(4, {entry(B), entry(C)}),
                                              config(5, {entry(B)})}}};
  // A "*" marks a record in the current configuration. NOHZ has no Hz and is left out. C, though
  // current, carries version 3, the first config listing it, and A from the second version-1
  // config is not current.
  auto records = WindowServerDisplayManager::parseDisplayConfigurations(sets);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& r : records) got.emplace_back(r.uuid + (r.isInCurrentConfig ? "*" : ""), r.configVersion);
  // C is current (only the first version-1 config counts) and listed once; B, outside it, once per config.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{C + "*", 3}, {A, 1}, {B, 3}, {B, 4}, {B, 5}}));
  // Wide and High become a real Size, and Hz becomes the refresh rate.
  EXPECT_EQ(records[0].resolution, (noctivar::platform::Size{2560.0, 1440.0}));
  EXPECT_EQ(records[0].refreshRate, 60);
  // Empty display sets give no records.
  EXPECT_TRUE(WindowServerDisplayManager::parseDisplayConfigurations({}).empty());
}

TEST_F(Spaces, DisplayListNamesAndUUIDs) {
  // Screen number 3 named "Old", neither main nor attached, but still in the current
  // configuration.
  FxDisplay detached{3, C, "Old", false, false};
  fx.displays.push_back(detached);
  // Number 0 keeps this display out of the screens file; being outside the current configuration,
  // it is written under ConfigVersion 7.
  FxDisplay forgotten{0, "DDDDDDDD-0000-0000-0000-000000000004", "", false, false};
  forgotten.inCurrentConfig = false;
  fx.displays.push_back(forgotten);
  fx.write();

  // A and B come from the screens, and C and the forgotten display from the display sets alone.
  auto displays = manager.listDisplays();
  ASSERT_EQ(displays.size(), 4u);
  EXPECT_EQ(displays[0].uuid, A);
  EXPECT_EQ(displays[0].displayID, 1u);
  EXPECT_TRUE(displays[0].isMain);
  EXPECT_EQ(displays[0].displayName, "Studio");
  EXPECT_EQ(displays[0].frame, (Rect{0, 0, 2560, 1440}));
  EXPECT_EQ(displays[0].friendlyName(), "Studio (Main)");
  EXPECT_EQ(displays[1].uuid, B);
  EXPECT_FALSE(displays[1].isMain);
  // Known to the platform but not among the screens: connected, without frame and name.
  EXPECT_EQ(displays[2].uuid, C);
  EXPECT_TRUE(displays[2].isConnected);
  EXPECT_EQ(displays[2].frame, std::nullopt);
  EXPECT_EQ(displays[2].displayName, std::nullopt);
  EXPECT_FALSE(displays[3].isConnected);
  // The forgotten display has version 7 from the older config; as it is disconnected and unnamed,
  // friendlyName adds the "last seen" suffix.
  EXPECT_EQ(displays[3].configVersion, 7);
  EXPECT_EQ(displays[3].friendlyName(), "Display DDDDDDDD... (last seen: Config 7)");

  EXPECT_EQ(manager.getDisplayUUID(screenNumbered(2)), B);
  EXPECT_EQ(manager.getDisplayUUID(screenNumbered(9)), std::nullopt);
  EXPECT_EQ(manager.getDisplayUUID(Screen{}), std::nullopt);
  EXPECT_EQ(manager.getDisplayName(A), "Studio (Main)");
  // C has no name, so it gets the short-UUID form. "Main" is no known UUID and comes back exactly
  // as given.
  EXPECT_EQ(manager.getDisplayName(C), "Display CCCCCCCC...");
  EXPECT_EQ(manager.getDisplayName("Main"), "Main");
  // Screen 2 comes out as 1; the detached screen 3 gives -1.
  EXPECT_EQ(manager.getDisplayArrangement(2), 1);
  EXPECT_EQ(manager.getDisplayArrangement(3), -1);

  // Display sets that are not a dictionary leave no displays at all and break screen lookups,
  // although the screens file is unchanged.
  fx.writeDisplaySets(PlistValue(1));
  EXPECT_TRUE(manager.listDisplays().empty());
  EXPECT_EQ(manager.getDisplayUUID(screenNumbered(2)), std::nullopt);
}

TEST(SystemScreens, WithoutFilesOneStandInDisplayWithOneSpace) {
  TempKit kit;
  ScreensaverManager manager;
  PlistDictionary tree = manager.getNativeSpaceTree();
  const auto& monitors = *tree.get<PlistArray>("monitors");
  ASSERT_EQ(monitors.size(), 1u);
  const auto& monitor = *monitors[0].get<PlistDictionary>();
  EXPECT_EQ(*monitor.get<std::string>("uuid"), SystemScreens::standInDisplayUUID("TESTHOST"));
  EXPECT_EQ(*monitor.get<std::int64_t>("display_number"), 1);
  ASSERT_EQ(monitor.get<PlistArray>("spaces")->size(), 1u);
  EXPECT_TRUE(*monitor.get<PlistArray>("spaces")->front().get<PlistDictionary>()->get<bool>("is_current"));
  auto displays = manager.listDisplays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].isMain);
  EXPECT_EQ(manager.getDisplayUUID(screenNumbered(1)), SystemScreens::standInDisplayUUID("TESTHOST"));
}

} // namespace
