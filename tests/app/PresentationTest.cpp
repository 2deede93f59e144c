/*
 * Checks how stored user defaults decide the dock policy, quitting after the last window and the
 * menu bar extra. It checks that UserDefaults keeps typed values in a binary property list
 * readable only by its owner, notifies observers only on a real change, and sets aside a file it
 * cannot parse. It also checks where the defaults file lives under the XDG rules, and the order in
 * which AppStartup runs its steps and stops at the first mode that returns a status.
 */
#include "app/AppPresentation.h"
#include "app/AppStartup.h"
#include "app/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/fs/AtomicFile.h"
#include "platform/plist/PlistCodec.h"
#include "tests/support/HostileXml.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace noctivar;
using app::ActivationPolicy;
using app::AppPresentation;
using app::UserDefaults;
using platform::PlistValue;

// Only a stored Boolean false changes anything; integer 0 and the string "false" act as if nothing
// were stored.
TEST(AppPresentation, DockQuitAndMenuBarRulesReadOnlyBooleans) {
  struct Case {
    const char* name;
    std::optional<PlistValue> stored; // under both keys
    ActivationPolicy dock;
    bool quitAfterLastWindow;
    bool menuBarExtra;
  } cases[] = {
      {"absent", std::nullopt, ActivationPolicy::regular, false, true},
      {"true", PlistValue(true), ActivationPolicy::regular, false, true},
      {"false", PlistValue(false), ActivationPolicy::accessory, true, false},
      {"integer 0", PlistValue(0), ActivationPolicy::regular, false, true},
      {"string false", PlistValue("false"), ActivationPolicy::regular, false, true},
  };
  noctivar::testing::TempDir tmp("noctivar-defaults");
  for (const auto& c : cases) {
    // Each case writes its own file, so no case sees an earlier case's values.
    UserDefaults defaults(tmp / (std::string(c.name) + ".plist"));
    if (c.stored) {
      defaults.set(UserDefaults::showDockIconKey, *c.stored);
      defaults.set(UserDefaults::showMenuBarExtraKey, *c.stored);
    }
    EXPECT_EQ(AppPresentation::dockPolicy(defaults), c.dock) << c.name;
    EXPECT_EQ(AppPresentation::shouldTerminateAfterLastWindowClosed(defaults), c.quitAfterLastWindow) << c.name;
    EXPECT_EQ(AppPresentation::showMenuBarExtra(defaults), c.menuBarExtra) << c.name;
    std::optional<ActivationPolicy> applied;
    // applyDockPolicy hands the policy to the callback, which captures it here for comparison.
    AppPresentation::applyDockPolicy(defaults, [&](ActivationPolicy p) { applied = p; });
    EXPECT_EQ(applied, c.dock) << c.name;
  }
}

TEST(UserDefaults, PersistsTypedValuesAtomicallyAndTellsObserversOfChanges) {
  noctivar::testing::TempDir tmp("noctivar-defaults");
  fs::path file = tmp / "config" / "noctivar" / "com.noctivar.app.plist";
  {
    UserDefaults defaults(file);
    int heard = 0;
    // The subscription must stay alive for the count to grow. The repeated false and the other key
    // add nothing, and the remove adds the second notification.
    auto sub = defaults.observe(UserDefaults::showDockIconKey, [&] { ++heard; });
    defaults.set(UserDefaults::showDockIconKey, false);
    defaults.set(UserDefaults::showDockIconKey, false); // no change
    defaults.set(UserDefaults::showMenuBarExtraKey, 1); // another key, another type
    EXPECT_EQ(heard, 1);
    defaults.remove(UserDefaults::showDockIconKey);
    EXPECT_EQ(heard, 2);
    defaults.set(UserDefaults::showDockIconKey, true);
  }
  // The file is read only after the defaults object above has been destroyed.
  auto parsed = platform::parsePlist(*platform::readFile(file));
  // rfind at position 0 is a prefix test: the file is a binary property list.
  EXPECT_EQ(platform::readFile(file)->rfind("bplist00", 0), 0u);
  EXPECT_EQ(*parsed.get<platform::PlistDictionary>()->get<bool>("showDockIcon"), true);
  EXPECT_EQ(*parsed.get<platform::PlistDictionary>()->get<int64_t>("showMenuBarExtra"), 1);

  UserDefaults again(file);
  EXPECT_EQ(again.boolean(UserDefaults::showDockIconKey), true);
  // boolean() gives nothing for an integer, while object() returns the stored value as it is.
  EXPECT_EQ(again.boolean(UserDefaults::showMenuBarExtraKey), std::nullopt); // an integer is not a Boolean
  EXPECT_EQ(again.object(UserDefaults::showMenuBarExtraKey), PlistValue(1));
  // Only the owner can read and write the file.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideNotOverwritten) {
  noctivar::testing::TempDir tmp("noctivar-defaults");
  fs::path file = tmp.write("defaults.plist", "this is not a property list");
  platform::LogCapture log;
  UserDefaults defaults(file);
  EXPECT_EQ(defaults.object(UserDefaults::showDockIconKey), std::nullopt);
  // The parse failure is logged once, under "app".
  EXPECT_EQ(log.messages("app").size(), 1u);
  defaults.set(UserDefaults::showDockIconKey, false);
  // After the first set, the unparsable bytes survive unchanged in a .unreadable file beside the
  // new one.
  EXPECT_EQ(*platform::readFile(tmp / "defaults.plist.unreadable"), "this is not a property list");
  EXPECT_EQ(UserDefaults(file).boolean(UserDefaults::showDockIconKey), false);
}

TEST(UserDefaults, AFileThatHidesItsNestingIsReadAsEmptyWithALine) {
  noctivar::testing::TempDir tmp("noctivar-defaults");
  for (const auto& e : noctivar::testing::xmlEvasions()) {
    fs::path file = tmp.write("defaults.plist", e.bytes);
    platform::LogCapture log;
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.object(UserDefaults::showDockIconKey), std::nullopt) << e.name;
    EXPECT_EQ(log.messages("app").size(), 1u) << e.name;
    defaults.set(UserDefaults::showDockIconKey, false);
    // The sizes match, so the set-aside copy keeps all the original bytes; it is removed so that
    // the next case checks its own copy.
    EXPECT_EQ(platform::readFile(tmp / "defaults.plist.unreadable")->size(), e.bytes.size()) << e.name;
    EXPECT_EQ(UserDefaults(file).boolean(UserDefaults::showDockIconKey), false) << e.name;
    fs::remove(tmp / "defaults.plist.unreadable");
  }
}

TEST(UserDefaults, LivesUnderTheXdgConfigFolder) {
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserDefaults::standardFile(), fs::path("/cfg/noctivar/com.noctivar.app.plist"));
  // A relative XDG_CONFIG_HOME is skipped, and the path falls back to HOME/.config.
  setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored, as the XDG rules say
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(UserDefaults::standardFile(), fs::path("/home/u/.config/noctivar/com.noctivar.app.plist"));
}

TEST(AppStartup, ModesRunBeforeTheModelAndEndStartUp) {
  struct Case {
    const char* name;
    std::optional<int> commandLine, videoReel;
    std::vector<std::string> steps;
    int status;
  } cases[] = {
      {"no mode", std::nullopt, std::nullopt, {"defaults", "commandLine", "videoReel", "model", "windows"}, 7},
      {"a command-line mode", 1, 0, {"defaults", "commandLine"}, 1},
      {"the reel", std::nullopt, 0, {"defaults", "commandLine", "videoReel"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    app::AppStartup::Steps steps;
    steps.bindDefaults = [&] { ran.push_back("defaults"); };
    steps.commandLine = [&](const auto&) {
      ran.push_back("commandLine");
      return c.commandLine;
    };
    steps.videoReel = [&](const auto&) {
      ran.push_back("videoReel");
      return c.videoReel;
    };
    steps.createModel = [&] { ran.push_back("model"); };
    steps.runWindows = [&] {
      ran.push_back("windows");
      return 7;
    };
    EXPECT_EQ(app::AppStartup::run({"noctivar"}, steps), c.status) << c.name;
    EXPECT_EQ(ran, c.steps) << c.name;
  }
}
