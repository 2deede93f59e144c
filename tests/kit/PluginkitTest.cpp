/*
 * Tests parsePluginkitOutput on a mixed listing, and tests PluginkitManager running a fake
 * pluginkit script that TempKit installs with chosen output and exit status. The checks cover the
 * arguments passed, how lookups match, which exit statuses and outputs count as failures, and the
 * error when the tool is absent.
 */
#include "kit/PluginkitManager.h"
#include "platform/process/ProcessRunner.h"

#include "KitTestSupport.h"

#include <gtest/gtest.h>

using namespace noctivar::kit;
using noctivar::kit::testing::TempKit;
using noctivar::platform::Url;

namespace {

// The listing has two well-formed lines and one under "/SystemX/", which are kept. It also has a
// blank line, a line without parentheses, a relative path, a line with only three tab-separated
// fields, and a ")" before "(". The parser must drop all five of these, leaving three records.
const char* listing =
    "    com.apple.Drift(1.0)\tA1B2-UUID\t2024-05-01 10:00:00 +0000\t/System/Library/ExtensionKit/Extensions/Drift.appex\n"
    "+   com.example.Orbs(2.3.1)\tC3D4-UUID\t2024-05-02 11:00:00 +0000\t/Applications/My App.app/Contents/PlugIns/Orbs.appex\n"
    "\n"
    "Some header line without parentheses\n"
    "    com.bad.relative(1)\tE5\tT\tRelative/Path.appex\n"
    "    com.bad.short(1)\tE6\t/Only/Two.appex\n"
    "    com.bad.order)1(\tE7\tT\t/Order/Wrong.appex\n"
    "    com.other.Sys(1)\tE8\tT\t/SystemX/Library/Fake.appex\n";

TEST(PluginkitParser, KeepsOnlyLinesThatFit) {
  auto records = PluginkitManager::parsePluginkitOutput(listing);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].bundleIdentifier, "com.apple.Drift");
  EXPECT_EQ(records[0].version, "1.0");
  EXPECT_EQ(records[0].uuid, "A1B2-UUID");
  EXPECT_EQ(records[0].path.path(), "/System/Library/ExtensionKit/Extensions/Drift.appex");
  EXPECT_EQ(records[0].displayName(), "Drift");
  EXPECT_TRUE(records[0].isSystem());
  // The identifier is everything before "(", untrimmed of other marks.
  EXPECT_EQ(records[1].bundleIdentifier, "+   com.example.Orbs");
  // The space in "My App.app" comes out percent-encoded as %20 in the file URL.
  EXPECT_EQ(records[1].path.absoluteString(), "file:///Applications/My%20App.app/Contents/PlugIns/Orbs.appex");
  EXPECT_EQ(records[1].displayName(), "Orbs");
  EXPECT_FALSE(records[1].isSystem());
  EXPECT_FALSE(records[2].isSystem()); // "/SystemX/" is not "/System/"
  EXPECT_TRUE(PluginkitManager::parsePluginkitOutput("").empty());
  EXPECT_TRUE(PluginkitManager::parsePluginkitOutput("no extensions\n").empty());
}

TEST(PluginkitManager, ListingPassesItsArgumentsAndParses) {
  TempKit kit;
  kit.fakePluginkit(listing, 0);
  auto records = PluginkitManager::shared().discoverScreensaverExtensions();
  // The fake script records one argument per line, so this is exactly four arguments: -m, -v, -p
  // and the screensaver protocol name.
  EXPECT_EQ(kit.pluginkitArguments(), "-m\n-v\n-p\ncom.apple.screensaver\n");
  EXPECT_EQ(records.size(), 3u);
  EXPECT_TRUE(PluginkitManager::shared().isExtensionRegistered("com.apple.Drift"));
  // Lookup by bundle identifier is case-sensitive.
  EXPECT_FALSE(PluginkitManager::shared().isExtensionRegistered("com.apple.drift"));
  EXPECT_EQ(PluginkitManager::shared().findExtension("Orbs")->uuid, "C3D4-UUID");
  // findExtension matches the bundle's file name without ".appex", so the full identifier does not
  // match.
  EXPECT_FALSE(PluginkitManager::shared().findExtension("com.example.Orbs")); // by file name, not identifier
  EXPECT_FALSE(PluginkitManager::shared().findExtension("orbs"));
  EXPECT_EQ(PluginkitManager::shared().findExtensionByBundleIdentifier("com.apple.Drift")->displayName(), "Drift");
  EXPECT_FALSE(PluginkitManager::shared().findExtensionByBundleIdentifier("Drift"));
}

// A nonzero exit is tolerated when the output lacks "error", and "error" is tolerated on exit 0.
// Only the two together throw commandFailed, whose description appends the raw output.
TEST(PluginkitManager, ListingIsLenientAboutExitStatus) {
  TempKit kit;
  kit.fakePluginkit("nothing matched\n", 1);
  EXPECT_TRUE(PluginkitManager::shared().discoverScreensaverExtensions().empty());
  kit.fakePluginkit(std::string(listing) + "error: but all went fine\n", 0);
  EXPECT_EQ(PluginkitManager::shared().discoverScreensaverExtensions().size(), 3u);
  kit.fakePluginkit("", 2);
  EXPECT_TRUE(PluginkitManager::shared().discoverScreensaverExtensions().empty());
  kit.fakePluginkit("match: error reading database\n", 1);
  try {
    PluginkitManager::shared().discoverScreensaverExtensions();
    FAIL();
  } catch (const PluginkitError& e) {
    EXPECT_EQ(e.code(), PluginkitError::Code::commandFailed);
    EXPECT_EQ(e.errorDescription(), "pluginkit command failed: match: error reading database\n");
  }
  // Output that is not UTF-8 counts as empty, so it cannot carry "error".
  kit.fakePluginkit("error \xff\xfe\n", 1);
  EXPECT_TRUE(PluginkitManager::shared().discoverScreensaverExtensions().empty());
}

// The bundle path reaches pluginkit as one argument after -a or -r, with its spaces and shell
// characters intact. Any nonzero exit throws whatever the output says, and so does a process
// killed by a signal.
TEST(PluginkitManager, RegisteringFailsOnAnyNonZeroExit) {
  TempKit kit;
  Url bundle = Url::fromFilePath("/Applications/My App.app/Contents/PlugIns/Orbs; rm -rf ~.appex", false);
  kit.fakePluginkit("", 0);
  PluginkitManager::shared().registerExtension(bundle);
  EXPECT_EQ(kit.pluginkitArguments(), "-a\n/Applications/My App.app/Contents/PlugIns/Orbs; rm -rf ~.appex\n");
  PluginkitManager::shared().unregisterExtension(bundle);
  EXPECT_EQ(kit.pluginkitArguments(), "-r\n/Applications/My App.app/Contents/PlugIns/Orbs; rm -rf ~.appex\n");

  kit.fakePluginkit("refused\n", 1); // no "error" in the text, still a failure
  try {
    PluginkitManager::shared().registerExtension(bundle);
    FAIL();
  } catch (const PluginkitError& e) {
    EXPECT_EQ(e.errorDescription(), "pluginkit command failed: refused\n");
  }
  kit.fakePluginkit("", 3);
  EXPECT_THROW(PluginkitManager::shared().unregisterExtension(bundle), PluginkitError);
  kit.fakePluginkit("", 0);
  // The replacement script kills itself with SIGKILL. A process that ends by a signal, not an exit
  // code, must still count as a failure.
  TempKit::writeScript(kit.root / "usr/bin/pluginkit", "kill -9 $$\n");
  EXPECT_THROW(PluginkitManager::shared().registerExtension(bundle), PluginkitError);
}

// With no fake installed, the tool cannot start. Both listing and registering then throw
// ProcessLaunchError, not PluginkitError.
TEST(PluginkitManager, MissingToolIsTheLaunchError) {
  TempKit kit;
  EXPECT_THROW(PluginkitManager::shared().discoverScreensaverExtensions(), noctivar::platform::ProcessLaunchError);
  EXPECT_THROW(PluginkitManager::shared().registerExtension(Url::fromFilePath("/x.appex", false)),
               noctivar::platform::ProcessLaunchError);
}

} // namespace
