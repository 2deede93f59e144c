// The shared settings record: lenient decoding, encoding, comparisons and the shared folder.
#include "engine/AppSettings.h"
#include "platform/log/Log.h"
#include "engine/SharedStore.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace noctivar::engine;
using namespace noctivar::platform;
namespace fs = std::filesystem;

namespace {

// Parses the text with the nlohmann parser, then converts it through the library's get, which uses
// the AppSettings JSON conversion. A mistyped strict field throws DecodingError, as the tests
// below expect.
AppSettings decode(const std::string& text) { return nlohmann::json::parse(text).get<AppSettings>(); }

// Sets or removes one environment variable for its own lifetime and puts back the earlier state
// when destroyed. A test that changes the process environment then leaves it as it found it, even
// when an assertion ends the test early.
class ScopedEnv {
public:
  // A null value unsets the variable. An empty string sets it to empty, which root() treats like
  // an unset override in the tests below.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is captured before the change. Nested objects on one name therefore restore in
    // reverse order of construction.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores by name alone, so the name pointer must outlive the object. That holds for the
  // literals passed here.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
  // Borrowed pointer to the caller's string, not a copy.
  const char* name_;
  // Empty when the variable was absent at construction, so destruction unsets it rather than
  // setting it to an empty string.
  std::optional<std::string> old_;
};

} // namespace

// An empty object must give a record equal to a default one. The spot checks pin defaults that
// later tests rely on, such as "pipes" as the selected scene.
TEST(AppSettingsDecoding, EmptyObjectGivesEveryDefault) {
  AppSettings s = decode("{}");
  EXPECT_EQ(s, AppSettings{});
  EXPECT_EQ(s.version, 1);
  EXPECT_EQ(s.selectedSceneID, "pipes");
  EXPECT_EQ(s.frameRateCap, 60);
  EXPECT_EQ(s.displayMode, DisplayMode::independent);
  // Null values count as absent and unknown keys are skipped, so this still gives the defaults
  // rather than an error.
  EXPECT_EQ(decode(R"({"shuffle":null,"frameRateCap":null,"unknown":[1,2]})"), AppSettings{});
}

// Only displayMode and sceneValues are lenient: a bad value there falls back to its default on its
// own while the rest decodes. A mistyped value in any other field throws DecodingError for the
// whole record.
TEST(AppSettingsDecoding, LenientFieldsFallBackAloneOthersFailTheWhole) {
  // "sideways" is no known mode, so displayMode drops to independent while shuffle still decodes
  // as true.
  AppSettings a = decode(R"({"displayMode":"sideways","shuffle":true})");
  EXPECT_EQ(a.displayMode, DisplayMode::independent);
  EXPECT_TRUE(a.shuffle);
  EXPECT_EQ(decode(R"({"displayMode":7})").displayMode, DisplayMode::independent);
  EXPECT_EQ(decode(R"({"displayMode":"mirrored"})").displayMode, DisplayMode::mirrored);

  // The board value uses the bare form instead of the one-key form {"choice":{"_0":...}}. The
  // whole sceneValues map is dropped, not just that entry, and selectedSceneID still reads.
  AppSettings b = decode(R"({"sceneValues":{"snake":{"board":{"choice":"large"}}},"selectedSceneID":"orbs"})");
  EXPECT_TRUE(b.sceneValues.empty());
  EXPECT_EQ(b.selectedSceneID, "orbs");
  EXPECT_TRUE(decode(R"({"sceneValues":[1]})").sceneValues.empty());
  // One bad entry empties the entire map: "b" has no case key, so the well-formed "a" is lost with
  // it.
  EXPECT_TRUE(decode(R"({"sceneValues":{"snake":{"a":{"number":{"_0":1}},"b":{}}}})").sceneValues.empty());

  // With every value in the one-key form, the nested scene, key and value map survives exactly as
  // stored.
  AppSettings c = decode(R"({"sceneValues":{"snake":{"board":{"choice":{"_0":"large"}},"speed":{"number":{"_0":20}}}}})");
  EXPECT_EQ(c.sceneValues["snake"]["board"], SettingValue::choice("large"));
  EXPECT_EQ(c.sceneValues["snake"]["speed"], SettingValue::number(20));

  // Each text must fail the whole decode. The cases are strings or booleans where numbers belong,
  // a fractional cap, numbers beyond the integer range, a scene list that is not an array of
  // strings, and top-level values that are not objects.
  for (const char* bad : {R"({"frameRateCap":"60"})", R"({"shuffle":"yes"})", R"({"frameRateCap":60.5})",
                          R"({"frameRateCap":1e30})", R"({"version":true})", R"({"enabledSceneIDs":"snake"})",
                          R"({"enabledSceneIDs":["snake",3]})", R"({"selectedSceneID":5})", R"([])", R"("x")",
                          R"({"frameRateCap":18446744073709551615})"}) {
    EXPECT_THROW(decode(bad), DecodingError) << bad;
  }
  // A whole number written with a zero fraction is accepted as an integer. Only a real fraction
  // such as 60.5 fails.
  EXPECT_EQ(decode(R"({"frameRateCap":30.0})").frameRateCap, 30);
}

// Encoding writes every member, including those still at their default, so the object has exactly
// eight keys. Dumping and reparsing must give back an equal record.
TEST(AppSettingsEncoding, WritesAllEightMembersAndRoundTrips) {
  AppSettings s;
  s.selectedSceneID = "snake";
  s.shuffle = true;
  s.enabledSceneIDs = {"orbs", "snake"};
  s.displayMode = DisplayMode::mirrored;
  s.frameRateCap = 30;
  s.wallpaperPaused = true;
  s.sceneValues["snake"]["board"] = SettingValue::choice("large");
  s.sceneValues["fbi-warning"]["title"] = SettingValue::text("HELLO");
  nlohmann::json j = s;
  EXPECT_EQ(j.size(), 8u);
  EXPECT_EQ(j["displayMode"], "mirrored");
  // Scene values are written in the same one-key form that decoding demands, which is what lets
  // the round trip succeed.
  EXPECT_EQ(j["sceneValues"]["snake"]["board"], nlohmann::json::parse(R"({"choice":{"_0":"large"}})"));
  EXPECT_EQ(nlohmann::json::parse(j.dump(2)).get<AppSettings>(), s);
}

// affectsScenes compares only what changes which scenes run and how they look. Version,
// frameRateCap and wallpaperPaused may differ while it still reports false.
TEST(AppSettings, AffectsScenesIgnoresVersionCapAndPause) {
  AppSettings a;
  AppSettings b = a;
  b.version = 9;
  b.frameRateCap = 15;
  b.wallpaperPaused = true;
  EXPECT_FALSE(a.affectsScenes(b));
  // The playlist comparison is order-sensitive: the same two ids in another order count as a
  // change.
  a.enabledSceneIDs = {"orbs", "snake"};
  b.enabledSceneIDs = {"snake", "orbs"};
  EXPECT_TRUE(a.affectsScenes(b));
  b = a;
  // An added scene value counts as a change, here for a scene that is not the selected one.
  b.sceneValues["orbs"]["count"] = SettingValue::number(3);
  EXPECT_TRUE(a.affectsScenes(b));
  b = a;
  b.displayMode = DisplayMode::mirrored;
  EXPECT_TRUE(a.affectsScenes(b));
}

// settings(d) takes the stored values under the descriptor's id and resolves each spec of its
// schema against them. A missing value takes the spec default, and a stored one is clamped to the
// spec's range.
TEST(AppSettings, SettingsForADescriptorResolveItsStoredValues) {
  SceneDescriptor d{"snake", "Snake Classic", "NOCTIVAR", "1.0", "", {playbackSpeedSpec()}, 0};
  AppSettings s;
  EXPECT_EQ(s.settings(d).number("playbackSpeed"), 1);
  // 9 lies above the playback slider's maximum and resolves to 3.
  s.sceneValues["snake"]["playbackSpeed"] = SettingValue::number(9);
  // A key with no spec in the schema is dropped, which is why only one value remains.
  s.sceneValues["snake"]["stale"] = SettingValue::number(1);
  auto resolved = s.settings(d);
  EXPECT_EQ(resolved.number("playbackSpeed"), 3);
  EXPECT_EQ(resolved.values().size(), 1u);
}

// root() takes the override variable first. Once that is empty, it falls back to the data home
// with the group folder appended. settingsFile() names settings.json inside the root.
TEST(SharedStore, RootFollowsTheEnvironmentThenTheContainer) {
  noctivar::testing::TempDir tmp;
  {
    ScopedEnv env("NOCTIVAR_SHARED_ROOT", tmp.path().c_str());
    EXPECT_EQ(SharedStore::root(), tmp.path());
    EXPECT_EQ(SharedStore::settingsFile(), tmp.path() / "settings.json");
  }
  // An empty override value is ignored, so the data-home rule applies.
  ScopedEnv unset("NOCTIVAR_SHARED_ROOT", "");
  ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").c_str());
  EXPECT_EQ(SharedStore::root(), tmp.path() / "data" / "group.com.noctivar");
  // ensureRoot creates the root with its missing parents. A second call on an existing folder
  // returns without throwing.
  SharedStore::ensureRoot();
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data" / "group.com.noctivar"));
  SharedStore::ensureRoot(); // already there: not an error
}

// The folder must not depend on the working directory, and the last fallback must be a folder this
// user can always make: never a shared top-level one.
TEST(SharedStore, RootOverTheEnvironmentCases) {
  // Each row feeds root(env) an injected Environment, so the real process environment and uid play
  // no part until the final block.
  noctivar::testing::TempDir tmp;
  const fs::path t = tmp.path();
  fs::create_directories(t / "run");
  // Nothing can be made below a regular file. Paths through it push root past the data-home and
  // home rules to the runtime and temporary fallbacks.
  const std::string file = tmp.write("file", "x").string(); // nothing can be made below a file
  const std::string group = "group.com.noctivar";
  // The effective uid names the temporary fallback and decides whether a runtime folder counts as
  // this user's.
  const uid_t me = ::geteuid();
  // A row holds the variables the lookup sees, an account home given apart from HOME, the uid, and
  // the expected root.
  struct Case {
    std::map<std::string, std::string> variables;
    std::string accountHome;
    uid_t uid;
    fs::path root;
  } cases[] = {
      {{{"NOCTIVAR_SHARED_ROOT", (t / "shared").string()}, {"XDG_DATA_HOME", t.string()}}, "", me, t / "shared"},
      {{{"NOCTIVAR_SHARED_ROOT", ""}, {"XDG_DATA_HOME", (t / "data").string()}}, "", me, t / "data" / group},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", (t / "home").string()}}, "", me, t / "home/.local/share" / group},
      {{{"XDG_DATA_HOME", ""}, {"HOME", (t / "home").string()}}, "", me, t / "home/.local/share" / group},
      {{}, (t / "account").string(), me, t / "account/.local/share" / group},
      {{{"HOME", "home"}}, (t / "account").string(), me, t / "account/.local/share" / group},
      {{{"XDG_DATA_HOME", file + "/data"}, {"XDG_RUNTIME_DIR", (t / "run").string()}}, "", me, t / "run/noctivar"},
      {{{"HOME", file}, {"XDG_RUNTIME_DIR", "run"}}, "", me, "/tmp/noctivar-" + std::to_string(me)},
      // A runtime folder of another user is not ours to write in.
      {{{"HOME", file}, {"XDG_RUNTIME_DIR", (t / "run").string()}}, "", me + 1, "/tmp/noctivar-" + std::to_string(me + 1)},
      {{}, "", 4242, "/tmp/noctivar-4242"},
  };
  // The rows trace the order root() follows. It tries a non-empty override, then an absolute
  // XDG_DATA_HOME, then an absolute HOME or else the account home under .local/share. After that
  // comes a child of the runtime folder, and last a per-uid folder in /tmp. Empty or relative
  // values and paths below a file are passed over.
  for (const auto& c : cases) {
    SharedStore::Environment env;
    // Names absent from the row give nullopt. The lambda captures the row by reference, which
    // holds because root(env) runs before the loop moves on.
    env.variable = [&](const char* name) -> std::optional<std::string> {
      auto it = c.variables.find(name);
      return it == c.variables.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    env.uid = c.uid;
    env.accountHome = c.accountHome;
    // Printing the row's variables and account home identifies which row failed.
    EXPECT_EQ(SharedStore::root(env), c.root) << ::testing::PrintToString(c.variables) << " " << c.accountHome;
  }

  // The same fallback through the real process: with HOME on a file and no data variables, root()
  // lands in the runtime folder.
  ScopedEnv unset("NOCTIVAR_SHARED_ROOT", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", file.c_str());
  ScopedEnv runtime("XDG_RUNTIME_DIR", (t / "run").c_str());
  EXPECT_EQ(SharedStore::root(), t / "run" / "noctivar");
  SharedStore::ensureRoot();
  // ensureRoot makes the fallback with owner-only permissions, 0700, so no other user can list or
  // write in it.
  EXPECT_EQ(fs::status(t / "run" / "noctivar").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Another user may make the fallback's name in the shared temporary folder first: a link, a file,
// a folder of theirs or one others can write in is refused, never written into.
TEST(SharedStore, AFallbackFolderThatIsNotOursAloneIsRefused) {
  // Each row places something at the uid's fallback path in a private temporary folder. It then
  // expects root(env) to return that path, or to throw filesystem_error whose message contains the
  // row's problem text.
  noctivar::testing::TempDir tmp;
  const fs::path t = tmp.path();
  // HOME on a file defeats every earlier rule, and no runtime variable is set, so root reaches the
  // temporary-folder fallback.
  const std::string file = tmp.write("file", "x").string(); // no container can be made below a file
  const uid_t me = ::geteuid();
  fs::create_directories(t / "elsewhere");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make; // makes the fallback folder's path
    uid_t uid;                                 // whose fallback it is (another owner without root)
    const char* problem;                       // empty: the folder is used
  } cases[] = {
      {"missing", [](const fs::path&) {}, me, ""},
      {"our folder, 0700", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_all); }, me, ""},
      {"our folder, 0755", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec); }, me, ""},
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(t / "elsewhere", p); }, me, "it is a symbolic link"},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(t / "nowhere", p); }, me, "it is a symbolic link"},
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "x"; }, me, "it is not a folder"},
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, me, "it is not a folder"},
      {"writable by all", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::all); }, me, "others can write in it"},
      {"writable by the group", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec); }, me, "others can write in it"},
      {"writable by others only", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_all | fs::perms::others_write); }, me, "others can write in it"},
      // A folder of another owner needs root to make: the same check through another uid.
      {"another user's folder", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms::owner_all); }, me + 1, "it belongs to user"},
  };
  // The temporary folder is made and removed on each pass, so no row sees what the row before it
  // left.
  for (const Case& c : cases) {
    SharedStore::Environment env;
    env.variable = [&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HOME") return file;
      return std::nullopt;
    };
    env.uid = c.uid;
    // Injecting temporaryFolder keeps the test out of the real shared /tmp, where another user's
    // folder could change the outcome.
    env.temporaryFolder = t / "tmp";
    fs::create_directories(env.temporaryFolder);
    // The fallback's name ends in the decimal uid, so uid 1000 gives a name ending in -1000.
    const fs::path fallback = env.temporaryFolder / ("noctivar-" + std::to_string(c.uid));
    c.make(fallback);
    // fallbackRoot returns the path even for rows that root refuses. It throws nothing over what
    // sits at that path.
    ASSERT_EQ(SharedStore::fallbackRoot(env), fallback) << c.name;
    // An empty problem marks rows where the folder is missing, or is a real folder owned by the
    // uid that neither group nor others can write in.
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(SharedStore::root(env), fallback) << c.name;
    } else {
      try {
        SharedStore::root(env);
        // Reaching this line means root returned a path it should have refused.
        ADD_FAILURE() << c.name << ": used";
      } catch (const fs::filesystem_error& e) {
        // Only a fragment of the message is checked, so the rest of its wording is not pinned.
        EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << c.name << ": " << e.what();
      }
    }
    fs::remove_all(env.temporaryFolder);
  }
}

// A missing file gives nullopt with nothing logged. A valid one decodes. A file that fails strict
// decoding gives nullopt and one line under the "settings" category.
TEST(SharedStore, ReadIsSilentWhenMissingAndLogsUndecodableBytes) {
  noctivar::testing::TempDir tmp;
  LogCapture log;
  EXPECT_FALSE(SharedStore::read<AppSettings>(tmp.path() / "settings.json"));
  EXPECT_TRUE(log.lines().empty()); // a folder at the path is logged (below)

  auto good = tmp.write("settings.json", R"({"selectedSceneID":"orbs"})");
  EXPECT_EQ(SharedStore::read<AppSettings>(good)->selectedSceneID, "orbs");

  // A string frameRateCap is a strict-field mistake, so the whole read fails instead of falling
  // back.
  auto typed = tmp.write("settings.json", R"({"frameRateCap":"60"})");
  EXPECT_FALSE(SharedStore::read<AppSettings>(typed));
  // The message names the file by its base name and carries the DecodingError description.
  EXPECT_EQ(log.messages("settings"),
            (std::vector<std::string>{"decode settings.json failed: Expected to decode Int but found a string instead."}));
}

// Every case must give nullopt and log one line rather than throw or crash. The cases are empty
// bytes, a cut-off string, stray bytes in a string, a NaN literal, a number beyond double range,
// very deep nesting and raw zero bytes.
TEST(SharedStore, HostileFilesGiveNothingAndNeverCrash) {
  noctivar::testing::TempDir tmp;
  LogCapture log;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Nesting inside sceneValues hits the lenient field: the map is dropped and the rest of the
  // record still reads.
  const std::string deepObject = R"({"sceneValues":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
  const std::string cases[] = {
      "",
      R"({"selectedSceneID":"orb)",
      "{\"selectedSceneID\":\"\xff\xfe\"}",
      R"({"frameRateCap":NaN})",
      R"({"frameRateCap":1e400})",
      deep,
      std::string("\0\0\0", 3),
  };
  for (const auto& bytes : cases) {
    auto file = tmp.write("settings.json", bytes);
    EXPECT_FALSE(SharedStore::read<AppSettings>(file)) << bytes.substr(0, 40);
  }
  // Exactly one log line per case, so no case fails silently and none logs twice.
  EXPECT_EQ(log.messages("settings").size(), std::size(cases));
  auto file = tmp.write("settings.json", deepObject);
  auto lenient = SharedStore::read<AppSettings>(file);
  ASSERT_TRUE(lenient);
  EXPECT_TRUE(lenient->sceneValues.empty());
}

// A FIFO once blocked the extension before it listened, and a link to /dev/zero was read until the
// process held gigabytes: neither is a settings file.
TEST(SharedStore, PathsThatAreNoRegularFileOrTooLargeAreRefusedWithoutWaiting) {
  noctivar::testing::TempDir tmp;
  LogCapture log;
  const fs::path fifo = tmp.path() / "settings.json";
  // Opening a FIFO with no writer blocks, so a reader that opened it blindly would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(SharedStore::read<AppSettings>(fifo));
  fs::remove(fifo);

  // Following the link reaches a device that never ends. It must be refused by type, because
  // reading it would not stop.
  fs::create_symlink("/dev/zero", fifo);
  EXPECT_FALSE(SharedStore::read<AppSettings>(fifo));
  fs::remove(fifo);

  { std::ofstream(fifo) << "{}"; }
  // One byte over maxFileBytes is refused from the size alone. The log gives the limit as 4194304
  // bytes, which is 4 × 1024 × 1024.
  fs::resize_file(fifo, SharedStore::maxFileBytes + 1); // sparse: costs no disk
  EXPECT_FALSE(SharedStore::read<AppSettings>(fifo));
  fs::remove(fifo);

  // A folder gets its own message, distinct from the other non-regular files.
  fs::create_directory(fifo);
  EXPECT_FALSE(SharedStore::read<AppSettings>(fifo));
  fs::remove(fifo);
  { std::ofstream(fifo) << "{}"; }

  // The four reasons appear in the order of the attempts.
  EXPECT_EQ(log.messages("settings"),
            (std::vector<std::string>{"decode settings.json failed: not a regular file",
                                      "decode settings.json failed: not a regular file",
                                      "decode settings.json failed: larger than 4194304 bytes",
                                      "decode settings.json failed: is a folder"}));
  // Shrinking to two bytes keeps the "{}" written before, which decodes to defaults.
  fs::resize_file(fifo, 2); // a file at the limit or below still reads
  EXPECT_TRUE(SharedStore::read<AppSettings>(fifo));
}
