/*
 * Tests for the installer, which writes the app's extension into a kit's wallpaper slots, reports
 * whether that extension is the current provider, and opens settings panes. Most tests build the
 * installer from `fakeKitFactory` and an opener callback. The factory's shared `FakeKitState`
 * records each write and each kit made, and can be set to throw or to fail reads. `LogCapture`
 * collects what is logged under "app". The last test calls the real `defaultOpener` against shell
 * scripts placed on PATH.
 */
#include "app/ScreensaverInstaller.h"
#include "platform/log/Log.h"
#include "tests/support/FakeKit.h"
#include "tests/support/WaitUntil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace noctivar;
namespace nt = noctivar::testing;
using app::ScreensaverInstaller;
using Target = ScreensaverInstaller::Target;

// Each target must turn into exactly one write, to its own slot, with the same configuration and
// one log line.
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
    // This opener reports success for every pane; the tests that pass it never open a pane.
    ScreensaverInstaller installer(nt::fakeKitFactory(state), [](auto) { return true; });
    platform::LogCapture log;
    installer.install(c.target);
    ASSERT_EQ(state->writes.size(), 1u);
    const auto& w = state->writes[0];
    EXPECT_EQ(w.bundleID, "com.noctivar.app.extension");
    // The configuration is the app name's eight ASCII bytes, spelled out.
    EXPECT_EQ(w.configuration, platform::Bytes({'n', 'o', 'c', 't', 'i', 'v', 'a', 'r'}));
    EXPECT_EQ(w.slot, c.slot);
    // A fresh install carries no earlier option values and does not skip the restart.
    EXPECT_FALSE(w.hadOptionValues);
    EXPECT_FALSE(w.skipRestart);
    EXPECT_EQ(log.messages("app"), std::vector<std::string>{c.logLine});
  }
}

TEST(ScreensaverInstaller, KitErrorsPassThroughUnloggedAndEveryCallBuildsItsOwnKit) {
  auto state = std::make_shared<nt::FakeKitState>();
  // The fake kit throws this error from the calls it serves.
  state->failWith = kit::MossplateError::sonomaRequired();
  ScreensaverInstaller installer(nt::fakeKitFactory(state), [](auto) { return true; });
  platform::LogCapture log;
  try {
    installer.install(Target::both);
    FAIL() << "no error";
  } catch (const kit::MossplateError& e) {
    EXPECT_EQ(e.code(), kit::MossplateError::Code::sonomaRequired);
  }
  // The error reached the caller unchanged and nothing was logged for it.
  EXPECT_TRUE(log.lines().empty());
  installer.isCurrentScreensaver();
  installer.isCurrentWallpaper();
  // The install and the two queries each built a kit, making 3, so no kit is kept between calls.
  EXPECT_EQ(state->kitsMade, 3);
}

// Only a provider equal to the extension id counts; the app's own id and a longer id that begins
// with it do not.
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
    // With reads failing, the query must return false rather than throw, since nothing here
    // catches.
    state->failReads = c.failReads;
    ScreensaverInstaller installer(nt::fakeKitFactory(state), [](auto) { return true; });
    platform::LogCapture log;
    EXPECT_EQ(installer.isCurrentScreensaver(), c.ours) << c.provider.value_or("none");
    // Only the screensaver provider is set at this point, so the wallpaper check reads a separate
    // provider and must be false.
    EXPECT_FALSE(installer.isCurrentWallpaper());
    state->desktopProvider = c.provider;
    EXPECT_EQ(installer.isCurrentWallpaper(), c.ours) << c.provider.value_or("none");
  }
}

TEST(ScreensaverInstaller, OpensEachPaneThroughItsOpenerAndSaysWhetherItCould) {
  std::vector<ScreensaverInstaller::Pane> opened;
  ScreensaverInstaller installer(nt::fakeKitFactory(std::make_shared<nt::FakeKitState>()),
                                 [&](ScreensaverInstaller::Pane p) {
                                   opened.push_back(p);
                                   // The opener succeeds only for the wallpaper pane, so each open
                                   // call's result mirrors it.
                                   return p == ScreensaverInstaller::Pane::wallpaper;
                                 });
  EXPECT_TRUE(installer.openWallpaperSettings());
  EXPECT_FALSE(installer.openScreenSaverSettings());
  // Each call passes its own pane, in call order.
  EXPECT_EQ(opened, (std::vector{ScreensaverInstaller::Pane::wallpaper, ScreensaverInstaller::Pane::screenSaver}));
}

TEST(ScreensaverInstaller, OpensTheRunningDesktopsSettingsProgramOrLogsThatThereIsNone) {
  // Fake settings programs on PATH record how they were started.
  auto dir = std::filesystem::temp_directory_path() / ("noctivar-panes-" + std::to_string(::getpid()));
  // Clears anything left from an earlier run under the same pid-based name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "bin");
  auto fake = [&](const std::string& name) {
    auto path = dir / "bin" / name;
    // Shell built-ins only: PATH holds nothing but the fakes. echo writes its line in one write.
    std::ofstream(path) << "#!/bin/sh\necho \"${0##*/} $*\" > \"" << (dir / "launched").string() << "\"\n";
    // `owner_all` includes execute, so the script can be run as a program found on PATH.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  fake("gnome-control-center");
  fake("xfdesktop-settings");
  fake("xfce4-screensaver-preferences");
  const char* oldPath = std::getenv("PATH");
  // An unset PATH is saved as an empty string, so it is restored as empty rather than unset.
  std::string savedPath = oldPath ? oldPath : "";
  struct Case {
    const char* name;
    std::string path;
    const char* desktop;
    ScreensaverInstaller::Pane pane;
    const char* launched; // nullptr: nothing found, a notice is logged
  } cases[] = {
      {"first known program", (dir / "bin").string(), "", ScreensaverInstaller::Pane::wallpaper, "gnome-control-center background"},
      {"the running desktop's first", (dir / "bin").string(), "XFCE", ScreensaverInstaller::Pane::wallpaper, "xfdesktop-settings "},
      {"screen saver", (dir / "bin").string(), "GNOME", ScreensaverInstaller::Pane::screenSaver, "xfce4-screensaver-preferences "},
      {"no program", (dir / "none").string(), "XFCE", ScreensaverInstaller::Pane::screenSaver, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the record first stops a line from the previous case from satisfying the wait
    // below.
    std::filesystem::remove(dir / "launched");
    setenv("PATH", c.path.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
    platform::LogCapture log;
    const bool opened = ScreensaverInstaller::defaultOpener(c.pane);
    // PATH is restored before any assertion, because a failing `ASSERT_TRUE` returns from the test
    // early.
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(opened, c.launched != nullptr);
    if (!c.launched) {
      // The notice names the pane that was asked for.
      const char* what = c.pane == ScreensaverInstaller::Pane::screenSaver ? "screen saver" : "wallpaper";
      EXPECT_EQ(log.messages("app"), (std::vector<std::string>{std::string("no ") + what + " settings to open on this desktop"}));
      continue;
    }
    // The wait polls until the record file is non-empty, so the test does not rely on the program
    // having finished when `defaultOpener` returns. Because echo writes its line in one write, a
    // non-empty file already holds the whole line.
    ASSERT_TRUE(nt::waitUntil([&] { std::error_code ec;
      return std::filesystem::file_size(dir / "launched", ec) > 0 && !ec;
    }));
    std::ifstream in(dir / "launched");
    std::string line;
    std::getline(in, line);
    // The line is the script's name followed by its arguments; a trailing space means it got no
    // arguments.
    EXPECT_EQ(line, c.launched);
    // A successful launch logs nothing.
    EXPECT_TRUE(log.messages("app").empty());
  }
  unsetenv("XDG_CURRENT_DESKTOP");
  std::filesystem::remove_all(dir);
}
