/*
 * Tests that Mossplate passes screensaver and wallpaper calls to its two injected managers with
 * the same arguments, and hands back their results and exceptions as they are. It also tests that
 * space queries give empty results unless the screensaver manager also implements SpaceManaging,
 * and that backup info and restore work on the wallpaper index file. Each test builds a Facade
 * holding gmock fakes and a Mossplate that owns them. The test sets expectations through the raw
 * fake pointers, then calls Mossplate, and gmock checks on teardown that each expected call
 * happened.
 */
#include "kit/Mossplate.h"
#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "kit/SystemPaths.h"

#include "KitTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::TempKit;
using ::testing::Return;
using ::testing::Throw;

namespace {

class FakeScreensaverManager : public ScreensaverManaging {
public:
  MOCK_METHOD(WriteOutcome, setScreensaver, (const std::string&, const Screen*, bool, bool), (override));
  MOCK_METHOD(std::optional<ScreensaverInfo>, getActiveScreensaver, (const Screen*), (override));
  MOCK_METHOD(std::vector<std::string>, getActiveScreensavers, (), (override));
  MOCK_METHOD(void, setIdleTime, (std::int64_t), (override));
  MOCK_METHOD(std::int64_t, getIdleTime, (), (override));
  MOCK_METHOD(std::vector<ScreensaverModule>, listAvailableScreensavers, (), (override));
  MOCK_METHOD(WriteOutcome, setScreensaverForSpaceID, (const std::string&, std::int64_t, const Screen*, bool, bool), (override));
  MOCK_METHOD(WriteOutcome, setScreensaverForSpace, (const std::string&, const std::string&, const Screen*, bool, bool), (override));
  MOCK_METHOD(WriteOutcome, setScreensaverEverywhere, (const std::string&, bool, bool), (override));
  MOCK_METHOD(WriteOutcome, setScreensaverForDisplay, (const std::string&, std::int64_t, bool, bool), (override));
  MOCK_METHOD(WriteOutcome, setScreensaverForDisplaySpace, (const std::string&, std::int64_t, std::int64_t, bool, bool), (override));
};

// One object that is both a screensaver manager and a space manager. Giving it to Mossplate as the
// screensaver manager turns on the space queries that the plain fake leaves empty.
class FakeScreensaverAndSpaceManager : public FakeScreensaverManager, public SpaceManaging {
public:
  MOCK_METHOD(std::optional<SpaceInfo>, getActiveSpace, (), (override));
  MOCK_METHOD(std::optional<SpaceInfo>, getSpaceByID, (std::int64_t), (override));
  MOCK_METHOD(std::vector<DisplayInfo>, listDisplays, (), (override));
  MOCK_METHOD(PlistDictionary, getNativeSpaceTree, (), (override));
};

class FakeWallpaperManager : public WallpaperManaging {
public:
  MOCK_METHOD(void, setWallpaper, (const Url&, const Screen*, const WallpaperOptions&), (override));
  MOCK_METHOD(std::optional<WallpaperInfo>, getCurrentWallpaper, (const Screen*), (override));
  MOCK_METHOD(void, setWallpaperForSpace, (const Url&, const std::string&, const Screen*, const WallpaperOptions&), (override));
  MOCK_METHOD(void, setWallpaperForSpaceID, (const Url&, std::int64_t, const Screen*, const WallpaperOptions&), (override));
  MOCK_METHOD(void, setWallpaperEverywhere, (const Url&, const WallpaperOptions&), (override));
  MOCK_METHOD(void, setWallpaperForDisplay, (const Url&, std::int64_t, const WallpaperOptions&), (override));
  MOCK_METHOD(void, setWallpaperForDisplaySpace, (const Url&, std::int64_t, std::int64_t, const WallpaperOptions&), (override));
  MOCK_METHOD(void, setWallpaperExtension,
              (const std::string&, const Bytes&, WallpaperExtensionSlot, const std::optional<PlistDictionary>&, bool),
              (override));
  MOCK_METHOD(std::optional<std::string>, getCurrentWallpaperExtension, (const Screen*), (override));
  MOCK_METHOD(std::optional<std::string>, getCurrentScreensaverExtension, (const Screen*), (override));
};

// Holds typed pointers to the fakes next to the Mossplate that owns them, so tests can set
// expectations after ownership has moved.
struct Facade {
  // S picks the screensaver fake type. The raw pointers are read before the unique_ptrs are moved
  // into Mossplate, because s and w are empty after the move. saver stays typed as the base fake,
  // whatever S is.
  template <class S = FakeScreensaverManager> static Facade make() {
    auto s = std::make_unique<S>();
    auto w = std::make_unique<FakeWallpaperManager>();
    Facade f{s.get(), w.get(), nullptr};
    f.mossplate = std::make_unique<Mossplate>(std::move(s), std::move(w));
    return f;
  }
  FakeScreensaverManager* saver;
  FakeWallpaperManager* wallpaper;
  std::unique_ptr<Mossplate> mossplate;
};

// Every screensaver method must reach the fake with identical arguments, including a null screen
// and each boolean combination. Each returned value must come back unchanged.
TEST(Mossplate, ScreenSaverOperationsForwardUnchanged) {
  auto f = Facade::make();
  auto& s = *f.saver;
  Screen screen;
  ScreensaverModule module{"Drift", "com.apple.Drift", Url::fromFilePath("/L/Drift.saver", true), ScreensaverType::traditional,
                           true, std::nullopt};
  ScreensaverInfo info{"Drift", "com.apple.Drift", std::nullopt, ScreenIdentifier{7}};
  EXPECT_CALL(s, listAvailableScreensavers()).WillOnce(Return(std::vector<ScreensaverModule>{module}));
  EXPECT_CALL(s, getActiveScreensaver(&screen)).WillOnce(Return(info));
  EXPECT_CALL(s, getActiveScreensavers()).WillOnce(Return(std::vector<std::string>{"A", "B"}));
  // The two setters return different WriteOutcome values, so any outcome rewritten by Mossplate
  // would fail one of the two comparisons.
  EXPECT_CALL(s, setScreensaver("Drift", &screen, true, false)).WillOnce(Return(WriteOutcome::writtenWithoutRestart));
  EXPECT_CALL(s, setScreensaverEverywhere("Drift", false, true)).WillOnce(Return(WriteOutcome::rolledBack));
  // No action is given, so the fake returns a default WriteOutcome, and the test only checks the
  // arguments of these calls.
  EXPECT_CALL(s, setScreensaverForSpace("Drift", "UUID-1", nullptr, true, true));
  EXPECT_CALL(s, setScreensaverForSpaceID("Drift", 42, &screen, false, false));
  EXPECT_CALL(s, setScreensaverForDisplay("Drift", 2, true, false));
  EXPECT_CALL(s, setScreensaverForDisplaySpace("Drift", 2, 3, false, true));
  EXPECT_CALL(s, getIdleTime()).WillOnce(Return(300));
  EXPECT_CALL(s, setIdleTime(600));

  Mossplate& m = *f.mossplate;
  EXPECT_EQ(m.listAvailableScreensavers(), std::vector<ScreensaverModule>{module});
  EXPECT_EQ(m.getActiveScreensaver(&screen), info);
  EXPECT_EQ(m.getActiveScreensavers(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(m.setScreensaver("Drift", &screen, true, false), WriteOutcome::writtenWithoutRestart);
  EXPECT_EQ(m.setScreensaverEverywhere("Drift", false, true), WriteOutcome::rolledBack);
  m.setScreensaverForSpace("Drift", "UUID-1", nullptr, true, true);
  m.setScreensaverForSpaceID("Drift", 42, &screen, false, false);
  m.setScreensaverForDisplay("Drift", 2, true, false);
  m.setScreensaverForDisplaySpace("Drift", 2, 3, false, true);
  EXPECT_EQ(m.getIdleTime(), 300);
  m.setIdleTime(600);
}

// Every wallpaper method must reach the fake with the same URL, identifiers, screen pointer and
// option value. The two extension getters must return the fake's answers unchanged, including an
// empty optional.
TEST(Mossplate, WallpaperOperationsForwardUnchanged) {
  auto f = Facade::make();
  auto& w = *f.wallpaper;
  Screen screen;
  Url image = Url::fromFilePath("/Pictures/Sea.heic", false);
  WallpaperInfo info{image, WallpaperStyle::fit, std::nullopt, "SPACE"};
  Bytes config = toBytes("noctivar");
  PlistDictionary values{{"k", 1}};
  EXPECT_CALL(w, getCurrentWallpaper(&screen)).WillOnce(Return(info));
  EXPECT_CALL(w, setWallpaper(image, &screen, WallpaperOptions::tile));
  EXPECT_CALL(w, setWallpaperEverywhere(image, WallpaperOptions::center));
  EXPECT_CALL(w, setWallpaperForSpace(image, "SPACE", nullptr, WallpaperOptions::fit));
  EXPECT_CALL(w, setWallpaperForSpaceID(image, 9, &screen, WallpaperOptions::stretch));
  EXPECT_CALL(w, setWallpaperForDisplay(image, 1, WallpaperOptions::dynamic));
  EXPECT_CALL(w, setWallpaperForDisplaySpace(image, 1, 2, WallpaperOptions::fill));
  // The caller passes a plain PlistDictionary. The expectation requires it to arrive as an engaged
  // optional with equal contents.
  EXPECT_CALL(w, setWallpaperExtension("com.noctivar.app.extension", config, WallpaperExtensionSlot::screensaver,
                                       std::optional<PlistDictionary>(values), true));
  EXPECT_CALL(w, getCurrentWallpaperExtension(nullptr)).WillOnce(Return("com.noctivar.app.extension"));
  EXPECT_CALL(w, getCurrentScreensaverExtension(&screen)).WillOnce(Return(std::nullopt));

  Mossplate& m = *f.mossplate;
  EXPECT_EQ(m.getCurrentWallpaper(&screen), info);
  m.setWallpaper(image, &screen, WallpaperOptions::tile);
  m.setWallpaperEverywhere(image, WallpaperOptions::center);
  m.setWallpaperForSpace(image, "SPACE", nullptr, WallpaperOptions::fit);
  m.setWallpaperForSpaceID(image, 9, &screen, WallpaperOptions::stretch);
  m.setWallpaperForDisplay(image, 1, WallpaperOptions::dynamic);
  m.setWallpaperForDisplaySpace(image, 1, 2, WallpaperOptions::fill);
  m.setWallpaperExtension("com.noctivar.app.extension", config, WallpaperExtensionSlot::screensaver, values, true);
  EXPECT_EQ(m.getCurrentWallpaperExtension(nullptr), "com.noctivar.app.extension");
  EXPECT_EQ(m.getCurrentScreensaverExtension(&screen), std::nullopt);
}

// An exception thrown by either manager must reach the caller as a MossplateError with its
// description intact. Here the display number 4 still appears in the text.
TEST(Mossplate, ErrorsComeBackUnchanged) {
  auto f = Facade::make();
  EXPECT_CALL(*f.saver, setScreensaverForDisplay("X", 4, false, false))
      .WillOnce(Throw(MossplateError::displayNotFound(4)));
  // Leaving out the argument list matches setWallpaperExtension with any arguments.
  EXPECT_CALL(*f.wallpaper, setWallpaperExtension).WillOnce(Throw(MossplateError::sonomaRequired()));
  try {
    f.mossplate->setScreensaverForDisplay("X", 4, false, false);
    // Reached only if the call did not throw.
    FAIL();
  } catch (const MossplateError& e) {
    EXPECT_EQ(e.errorDescription(), "Display 4 not found");
  }
  EXPECT_THROW(f.mossplate->setWallpaperExtension("b", {}, WallpaperExtensionSlot::both, std::nullopt, false),
               MossplateError);
}

// With the plain fake, all four space queries return empty values without touching any mock. With
// the combined fake, each query forwards and returns the fake's answer.
TEST(Mossplate, SpaceQueriesNeedAManagerThatOffersThem) {
  auto plain = Facade::make();
  EXPECT_EQ(plain.mossplate->getActiveSpace(), std::nullopt);
  EXPECT_EQ(plain.mossplate->getSpaceByID(1), std::nullopt);
  EXPECT_TRUE(plain.mossplate->listDisplays().empty());
  EXPECT_TRUE(plain.mossplate->getNativeSpaceTree().empty());

  auto f = Facade::make<FakeScreensaverAndSpaceManager>();
  // make stored the combined fake as a FakeScreensaverManager pointer.
  // make<FakeScreensaverAndSpaceManager> created that exact type, so a static_cast gets back the
  // SpaceManaging side to set expectations on.
  auto& spaces = *static_cast<FakeScreensaverAndSpaceManager*>(f.saver);
  SpaceInfo space{"S", {"D"}, std::nullopt, 5, std::nullopt, true, false};
  DisplayInfo display;
  display.uuid = "D";
  PlistDictionary tree{{"monitors", PlistArray{}}};
  EXPECT_CALL(spaces, getActiveSpace()).WillOnce(Return(space));
  EXPECT_CALL(spaces, getSpaceByID(5)).WillOnce(Return(space));
  EXPECT_CALL(spaces, listDisplays()).WillOnce(Return(std::vector<DisplayInfo>{display}));
  EXPECT_CALL(spaces, getNativeSpaceTree()).WillOnce(Return(tree));
  EXPECT_EQ(f.mossplate->getActiveSpace(), space);
  EXPECT_EQ(f.mossplate->getSpaceByID(5), space);
  EXPECT_EQ(f.mossplate->listDisplays(), std::vector<DisplayInfo>{display});
  EXPECT_EQ(f.mossplate->getNativeSpaceTree(), tree);
}

// Backup handling works on the file at the wallpaper index path plus ".backup". With no backup,
// getBackupInfo equals a default BackupInfo, and restore throws "File not found" naming the backup
// path. After two writes, the info reports the backup's size and modification time. Restore brings
// back v=1 and leaves the backup in place.
TEST(Mossplate, BackupInfoAndRestoreWorkOnTheStoreFile) {
  TempKit kit;
  auto f = Facade::make();
  Mossplate& m = *f.mossplate;
  std::string store = SystemPaths::wallpaperIndexPath();

  EXPECT_EQ(m.getBackupInfo(), BackupInfo{});
  try {
    m.restoreFromBackup();
    FAIL();
  } catch (const MossplateError& e) {
    EXPECT_EQ(e.errorDescription(), "File not found: " + store + ".backup");
  }

  PlistManager::shared().write(PlistDictionary{{"v", 1}}, store);
  PlistManager::shared().write(PlistDictionary{{"v", 2}}, store); // backs up v1
  BackupInfo info = m.getBackupInfo();
  EXPECT_TRUE(info.exists);
  ASSERT_TRUE(info.size);
  EXPECT_EQ(*info.size, static_cast<std::int64_t>(std::filesystem::file_size(store + ".backup")));
  ASSERT_TRUE(info.date);
  struct stat st {};
  ::stat((store + ".backup").c_str(), &st);
  // The reported date is cut to whole seconds and compared with the seconds part of the backup
  // file's modification time from stat.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(info.date->time_since_epoch()).count(), st.st_mtim.tv_sec);

  m.restoreFromBackup();
  EXPECT_EQ(*PlistManager::shared().read(store).get<std::int64_t>("v"), 1);
  EXPECT_TRUE(std::filesystem::exists(store + ".backup")); // the backup stays
}

} // namespace
