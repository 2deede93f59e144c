#include "app/ScreensaverInstaller.h"
#include "platform/log/Log.h"
#include "tests/support/FakeKit.h"

#include <gtest/gtest.h>

using namespace noctivar;
namespace nt = noctivar::testing;
using app::ScreensaverInstaller;
using Target = ScreensaverInstaller::Target;

TEST(ScreensaverInstaller, EachTargetWritesItsSlotWithTheChoiceConfiguration) {
  struct Case {
    Target target;
    kit::WallpaperExtensionSlot slot;
    const char* logLine;
  } cases[] = {
      {Target::screensaver, kit::WallpaperExtensionSlot::screensaver, "installed as screensaver"},
      {Target::wallpaper, kit::WallpaperExtensionSlot::desktop, "installed as wallpaper"},
      {Target::both, kit::WallpaperExtensionSlot::both, "installed as screensaver and wallpaper"},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<nt::FakeKitState>();
    ScreensaverInstaller installer(nt::fakeKitFactory(state), [](auto) {});
    platform::LogCapture log;
    installer.install(c.target);
    ASSERT_EQ(state->writes.size(), 1u);
    const auto& w = state->writes[0];
    EXPECT_EQ(w.bundleID, "com.noctivar.app.extension");
    EXPECT_EQ(w.configuration, platform::Bytes({'n', 'o', 'c', 't', 'i', 'v', 'a', 'r'}));
    EXPECT_EQ(w.slot, c.slot);
    EXPECT_FALSE(w.hadOptionValues);
    EXPECT_FALSE(w.skipRestart);
    EXPECT_EQ(log.messages("app"), std::vector<std::string>{c.logLine});
  }
}

TEST(ScreensaverInstaller, KitErrorsPassThroughUnloggedAndEveryCallBuildsItsOwnKit) {
  auto state = std::make_shared<nt::FakeKitState>();
  state->failWith = kit::MossplateError::sonomaRequired();
  ScreensaverInstaller installer(nt::fakeKitFactory(state), [](auto) {});
  platform::LogCapture log;
  try {
    installer.install(Target::both);
    FAIL() << "no error";
  } catch (const kit::MossplateError& e) {
    EXPECT_EQ(e.code(), kit::MossplateError::Code::sonomaRequired);
  }
  EXPECT_TRUE(log.lines().empty());
  installer.isCurrentScreensaver();
  installer.isCurrentWallpaper();
  EXPECT_EQ(state->kitsMade, 3);
}

TEST(ScreensaverInstaller, OnlyTheExtensionCountsAsOurs) {
  struct Case {
    std::optional<std::string> provider;
    bool failReads;
    bool ours;
  } cases[] = {
      {std::nullopt, false, false},
      {"com.noctivar.app", false, false},
      {"com.noctivar.app.extension.other", false, false},
      {"com.noctivar.app.extension", false, true},
      {"com.noctivar.app.extension", true, false}, // a kit that cannot be asked
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<nt::FakeKitState>();
    state->screensaverProvider = c.provider;
    state->failReads = c.failReads;
    ScreensaverInstaller installer(nt::fakeKitFactory(state), [](auto) {});
    platform::LogCapture log;
    EXPECT_EQ(installer.isCurrentScreensaver(), c.ours) << c.provider.value_or("none");
    EXPECT_FALSE(installer.isCurrentWallpaper());
    state->desktopProvider = c.provider;
    EXPECT_EQ(installer.isCurrentWallpaper(), c.ours) << c.provider.value_or("none");
  }
}

TEST(ScreensaverInstaller, OpensEachPaneThroughItsOpener) {
  std::vector<ScreensaverInstaller::Pane> opened;
  ScreensaverInstaller installer(nt::fakeKitFactory(std::make_shared<nt::FakeKitState>()),
                                 [&](ScreensaverInstaller::Pane p) { opened.push_back(p); });
  installer.openWallpaperSettings();
  installer.openScreenSaverSettings();
  EXPECT_EQ(opened, (std::vector{ScreensaverInstaller::Pane::wallpaper, ScreensaverInstaller::Pane::screenSaver}));
}

TEST(ScreensaverInstaller, WithoutADesktopSettingsPanelOpeningIsALoggedNoOp) {
  setenv("XDG_DATA_HOME", "/nonexistent/noctivar", 1);
  setenv("XDG_DATA_DIRS", "/nonexistent/noctivar", 1);
  platform::LogCapture log;
  ScreensaverInstaller::defaultOpener(ScreensaverInstaller::Pane::screenSaver);
  ScreensaverInstaller::defaultOpener(ScreensaverInstaller::Pane::wallpaper);
  EXPECT_EQ(log.messages("app"), (std::vector<std::string>{"no screen saver settings to open on this desktop",
                                                           "no wallpaper settings to open on this desktop"}));
}
