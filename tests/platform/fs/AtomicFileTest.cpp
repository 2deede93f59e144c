// Atomic replacement keeps the old bytes on failure and the mode on success.
#include "platform/fs/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace noctivar::platform;
namespace fs = std::filesystem;

namespace {
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}
} // namespace

TEST(AtomicFile, ReplacesContentAndKeepsMode) {
  noctivar::testing::TempDir tmp;
  auto file = tmp / "store.plist";
  writeFileAtomically(file, "first", 0600);
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::chmod(file.c_str(), 0640);
  writeFileAtomically(file, std::string("sec\0ond", 7));
  EXPECT_EQ(readFile(file), std::string("sec\0ond", 7));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(tmp.path()), 1u) << "no temporary file is left behind";
  writeFileAtomically(file, "");
  EXPECT_EQ(readFile(file), "");
}

TEST(AtomicFile, FailureLeavesTheTargetUntouched) {
  noctivar::testing::TempDir tmp;
  auto file = tmp / "a";
  writeFileAtomically(file, "keep");
  EXPECT_THROW(writeFileAtomically(tmp / "missing" / "b", "x"), fs::filesystem_error);
  // Renaming over a directory fails after the temporary file was written: it must be cleaned up.
  fs::create_directory(tmp / "dir");
  fs::create_directory(tmp / "dir" / "inner");
  EXPECT_THROW(writeFileAtomically(tmp / "dir", "x"), fs::filesystem_error);
  EXPECT_EQ(readFile(file), "keep");
  EXPECT_EQ(entries(tmp.path()), 2u);
}

TEST(AtomicFile, CopyReplacesWithoutRemovingFirstAndReadsNothingFromFolders) {
  noctivar::testing::TempDir tmp;
  writeFileAtomically(tmp / "src", "backup bytes");
  writeFileAtomically(tmp / "dst", "current");
  copyFileAtomically(tmp / "src", tmp / "dst");
  EXPECT_EQ(readFile(tmp / "dst"), "backup bytes");
  EXPECT_THROW(copyFileAtomically(tmp / "nope", tmp / "dst"), fs::filesystem_error);
  EXPECT_EQ(readFile(tmp / "dst"), "backup bytes");
  EXPECT_FALSE(readFile(tmp.path()));
  EXPECT_FALSE(readFile(tmp / "nope"));
}

TEST(AtomicFile, KeepingAnExistingTargetFailsWithoutTouchingIt) {
  noctivar::testing::TempDir tmp;
  writeFileAtomically(tmp / "src", "new");
  copyFileAtomically(tmp / "src", tmp / "backup", ExistingTarget::keep);
  EXPECT_EQ(readFile(tmp / "backup"), "new");
  writeFileAtomically(tmp / "src", "newer");
  try {
    copyFileAtomically(tmp / "src", tmp / "backup", ExistingTarget::keep);
    ADD_FAILURE() << "an existing target was replaced";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(readFile(tmp / "backup"), "new");
  EXPECT_EQ(entries(tmp.path()), 2u);
}
