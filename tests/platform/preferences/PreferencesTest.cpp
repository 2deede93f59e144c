/*
 * Tests a preferences store that keeps values per domain and per scope under a home directory. The
 * anyHost scope maps to one plist per domain, and the currentHost scope maps to a ByHost plist
 * named with the host id. Values set are visible at once but reach disk only on synchronize, which
 * merges with whatever is already on disk and writes a binary plist. Damaged files and domain
 * names that are empty or contain path parts must never be written. Each test starts from an empty
 * directory.
 */
#include "platform/preferences/Preferences.h"
#include "platform/plist/PlistCodec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace noctivar::platform;
namespace fs = std::filesystem;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
  // The process id keeps parallel test processes apart; SetUp removes leftovers from an earlier
  // run with the same id.
  fs::path home = fs::temp_directory_path() / ("noctivar-prefs-" + std::to_string(::getpid()));
  void SetUp() override { fs::remove_all(home); }
  void TearDown() override { fs::remove_all(home); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PreferencesTest, ScopesHaveTheirOwnFiles) {
  Preferences prefs(home, "HOST-1");
  EXPECT_EQ(prefs.fileFor("com.apple.screensaver", PreferenceScope::anyHost),
            home / "Library/Preferences/com.apple.screensaver.plist");
  EXPECT_EQ(prefs.fileFor("com.apple.screensaver", PreferenceScope::currentHost),
            home / "Library/Preferences/ByHost/com.apple.screensaver.HOST-1.plist");

  prefs.setValue("idleTime", PlistValue(300), "com.apple.screensaver", PreferenceScope::currentHost);
  // A set value is seen before it is synchronized, but only in its own scope.
  EXPECT_EQ(prefs.copyValue("idleTime", "com.apple.screensaver", PreferenceScope::currentHost), PlistValue(300));
  EXPECT_FALSE(prefs.copyValue("idleTime", "com.apple.screensaver", PreferenceScope::anyHost));
  // Until synchronize, setValue only changes memory: the ByHost file does not exist yet.
  EXPECT_FALSE(fs::exists(prefs.fileFor("com.apple.screensaver", PreferenceScope::currentHost)));
  ASSERT_TRUE(prefs.synchronize("com.apple.screensaver", PreferenceScope::currentHost));

  Preferences again(home, "HOST-1");
  EXPECT_EQ(again.copyValue("idleTime", "com.apple.screensaver", PreferenceScope::currentHost), PlistValue(300));
  // Another host id reads a different ByHost file, so the value is not there.
  EXPECT_FALSE(Preferences(home, "HOST-2").copyValue("idleTime", "com.apple.screensaver", PreferenceScope::currentHost));
}

TEST_F(PreferencesTest, ValuesKeepTheirTypesAndOtherKeysStay) {
  Preferences prefs(home, "H");
  PlistDictionary module{{"moduleName", "Drift"}, {"path", ""}, {"type", 0}};
  prefs.setValue("moduleDict", PlistValue(module), "d", PreferenceScope::anyHost);
  prefs.setValue("ratio", PlistValue(1.0), "d", PreferenceScope::anyHost);
  prefs.setValue("on", PlistValue(true), "d", PreferenceScope::anyHost);
  ASSERT_TRUE(prefs.synchronize("d", PreferenceScope::anyHost));

  // Someone else adds a key; a later synchronize keeps it and removes only what was removed.
  Preferences other(home, "H");
  // A second store writes a key of its own to the same file, which the first store never saw.
  other.setValue("foreign", PlistValue("x"), "d", PreferenceScope::anyHost);
  ASSERT_TRUE(other.synchronize("d", PreferenceScope::anyHost));
  // Passing nullopt removes the key; this synchronize must reread the file so that "foreign"
  // survives while only "on" goes.
  prefs.setValue("on", std::nullopt, "d", PreferenceScope::anyHost);
  ASSERT_TRUE(prefs.synchronize("d", PreferenceScope::anyHost));

  PlistDictionary stored = Preferences(home, "H").copyDomain("d", PreferenceScope::anyHost);
  // The expected order keeps the first store's keys, then the foreign one, with "on" gone.
  EXPECT_EQ(stored.keys(), (std::vector<std::string>{"moduleDict", "ratio", "foreign"}));
  EXPECT_EQ(*stored.get<PlistDictionary>("moduleDict"), module);
  // 1.0 must come back as a double, not as the integer 1.
  EXPECT_TRUE(stored.find("ratio")->is<double>());
  // "bplist00" is the header of the binary property list format.
  EXPECT_EQ(read(prefs.fileFor("d", PreferenceScope::anyHost)).substr(0, 8), "bplist00");
}

TEST_F(PreferencesTest, DamagedFilesAndBadNamesAreNeverWritten) {
  Preferences prefs(home, "H");
  fs::path file = prefs.fileFor("d", PreferenceScope::anyHost);
  fs::create_directories(file.parent_path());
  // A file that is not a plist: reading gives nothing and synchronize fails, so its bytes stay as
  // they were.
  std::ofstream(file) << "not a plist";
  EXPECT_FALSE(prefs.copyValue("k", "d", PreferenceScope::anyHost));
  prefs.setValue("k", PlistValue(1), "d", PreferenceScope::anyHost);
  EXPECT_FALSE(prefs.synchronize("d", PreferenceScope::anyHost));
  EXPECT_EQ(read(file), "not a plist");

  // An empty name, a parent reference and a name with a slash are each refused.
  for (const char* bad : {"", "..", "a/b"}) {
    prefs.setValue("k", PlistValue(1), bad, PreferenceScope::anyHost);
    EXPECT_FALSE(prefs.synchronize(bad, PreferenceScope::anyHost)) << bad;
  }
  // With nothing pending for a domain, synchronize reports success without writing.
  EXPECT_TRUE(prefs.synchronize("nothing-pending", PreferenceScope::anyHost));
}

TEST_F(PreferencesTest, HostIdComesFromTheMachineId) {
  fs::create_directories(home);
  // The trailing newline is dropped; an id with path characters, or no file at all, gives
  // "localhost".
  std::ofstream(home / "machine-id") << "0123abcd\n";
  EXPECT_EQ(Preferences::machineHostID(home / "machine-id"), "0123abcd");
  std::ofstream(home / "bad-id") << "../x\n";
  EXPECT_EQ(Preferences::machineHostID(home / "bad-id"), "localhost");
  EXPECT_EQ(Preferences::machineHostID(home / "missing"), "localhost");
}

} // namespace
