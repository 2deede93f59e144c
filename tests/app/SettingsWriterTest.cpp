#include "app/SettingsWriter.h"
#include "engine/SharedStore.h"
#include "platform/fs/AtomicFile.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace noctivar;
namespace nt = noctivar::testing;
using engine::AppSettings;

namespace {

AppSettings sample() {
  AppSettings s;
  s.selectedSceneID = "orbs";
  s.shuffle = true;
  s.enabledSceneIDs = {"orbs", "snake"};
  s.displayMode = engine::DisplayMode::mirrored;
  s.frameRateCap = 30;
  s.wallpaperPaused = true;
  s.sceneValues["orbs"]["playbackSpeed"] = engine::SettingValue::number(1.5);
  s.sceneValues["orbs"]["palette"] = engine::SettingValue::choice("sage");
  return s;
}

std::vector<std::string> files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

TEST(SettingsWriter, ASaveCreatesTheFolderAndReadsBackThroughTheExtensionsReader) {
  nt::TempDir tmp("noctivar-writer");
  nt::RecordingNotificationCenter center;
  fs::path root = tmp / "a" / "b";
  app::SettingsWriter writer(center, [&] { return root; });
  writer.save(sample());
  EXPECT_EQ(engine::SharedStore::read<AppSettings>(root / "settings.json"), sample());
  EXPECT_EQ(writer.read(), sample());
  EXPECT_EQ(center.posted(), std::vector<std::string>{"com.noctivar.settings-changed"});
  EXPECT_EQ(files(root), std::vector<std::string>{"settings.json"}); // no temporary file left behind

  // Pretty-printed, keys sorted: two saves of equal settings give equal bytes, and two notifications.
  auto first = *platform::readFile(root / "settings.json");
  writer.save(sample());
  EXPECT_EQ(*platform::readFile(root / "settings.json"), first);
  EXPECT_EQ(center.posted().size(), 2u);
  EXPECT_LT(first.find("\"displayMode\""), first.find("\"enabledSceneIDs\""));
  EXPECT_NE(first.find("\n  \"frameRateCap\": 30"), std::string::npos);
}

TEST(SettingsWriter, AFailedWriteThrowsPostsNothingAndKeepsTheOldFile) {
  nt::TempDir tmp("noctivar-writer");
  nt::RecordingNotificationCenter center;
  fs::path root = tmp.path();
  app::SettingsWriter writer(center, [&] { return root; });
  writer.save(AppSettings{});
  center.clear();

  // A folder in place of the file: the rename cannot replace it.
  fs::path blockedRoot = tmp / "blocked";
  fs::create_directories(blockedRoot / "settings.json" / "x");
  root = blockedRoot;
  EXPECT_THROW(writer.save(sample()), fs::filesystem_error);
  // A shared folder under a regular file cannot even be created.
  root = tmp / "settings.json" / "shared";
  EXPECT_THROW(writer.save(sample()), fs::filesystem_error);
  EXPECT_TRUE(center.posted().empty());
  EXPECT_EQ(engine::SharedStore::read<AppSettings>(tmp / "settings.json"), AppSettings{});
  EXPECT_EQ(files(blockedRoot), std::vector<std::string>{"settings.json"});
}

// A shared folder that is refused (another user's, a link) reads as no settings, and a save throws
// and posts nothing.
TEST(SettingsWriter, ARefusedSharedFolderReadsAsNothingAndCannotBeSaved) {
  nt::TempDir tmp("noctivar-writer");
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer(center, [&]() -> fs::path {
    throw fs::filesystem_error("the shared folder is not safe to use", tmp.path(),
                               std::make_error_code(std::errc::permission_denied));
  });
  EXPECT_EQ(writer.read(), std::nullopt);
  EXPECT_THROW(writer.save(sample()), fs::filesystem_error);
  EXPECT_TRUE(center.posted().empty());
}

TEST(SettingsWriter, AGuessableTemporaryNameIsNeverFollowed) {
  nt::TempDir tmp("noctivar-writer");
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer(center, [&] { return tmp.path(); });
  // Links planted at the names a fixed-name writer would use must not redirect the write.
  fs::path victim = tmp.write("victim", "precious");
  for (const char* name : {"settings.json.tmp", ".settings.json.tmp", "settings.json~", ".settings.json.tmp-XXXXXX"})
    fs::create_symlink(victim, tmp / name);
  writer.save(sample());
  EXPECT_EQ(*platform::readFile(victim), "precious");
  EXPECT_EQ(writer.read(), sample());
  EXPECT_FALSE(fs::is_symlink(tmp / "settings.json"));
}

// A writer killed mid-write leaves its temporary file; the next save removes such leftovers, but
// never the file of a write in flight (which holds the folder lock shared) nor anything else.
TEST(SettingsWriter, StaleTemporaryFilesAreRemovedButNeverALiveWritersOne) {
  nt::TempDir tmp("noctivar-writer");
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer(center, [&] { return tmp.path(); });
  tmp.write(".settings.json.tmp-a1B2c3", "{\"half");
  tmp.write(".settings.json.tmp-zzzzzz", "");
  tmp.write(".settings.json.tmp-short", "not ours: not six letters");
  tmp.write(".other.json.tmp-a1B2c3", "another file's");

  {
    // Another writer in flight: its lock is shared, so nothing may be removed now.
    int folder = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_SH), 0);
    writer.save(sample());
    EXPECT_EQ(files(tmp.path()), (std::vector<std::string>{".other.json.tmp-a1B2c3", ".settings.json.tmp-a1B2c3",
                                                           ".settings.json.tmp-short", ".settings.json.tmp-zzzzzz",
                                                           "settings.json"}));
    ::close(folder);
  }
  writer.save(sample());
  EXPECT_EQ(files(tmp.path()),
            (std::vector<std::string>{".other.json.tmp-a1B2c3", ".settings.json.tmp-short", "settings.json"}));
  EXPECT_EQ(writer.read(), sample());
}
