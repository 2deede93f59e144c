// Atomic replacement keeps the old bytes on failure and the mode on success.
#include "platform/fs/AtomicFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace noctivar::platform;
namespace fs = std::filesystem;

namespace {
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "noctivar-fs-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
};
} // namespace

TEST(AtomicFile, ReplacesContentAndKeepsMode) {
  TempFolder tmp;
  auto file = tmp.path / "store.plist";
  writeFileAtomically(file, "first", 0600);
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::chmod(file.c_str(), 0640);
  writeFileAtomically(file, std::string("sec\0ond", 7));
  EXPECT_EQ(readFile(file), std::string("sec\0ond", 7));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(tmp.entries(), 1u) << "no temporary file is left behind";
  writeFileAtomically(file, "");
  EXPECT_EQ(readFile(file), "");
}

TEST(AtomicFile, FailureLeavesTheTargetUntouched) {
  TempFolder tmp;
  auto file = tmp.path / "a";
  writeFileAtomically(file, "keep");
  EXPECT_THROW(writeFileAtomically(tmp.path / "missing" / "b", "x"), fs::filesystem_error);
  // Renaming over a directory fails after the temporary file was written: it must be cleaned up.
  fs::create_directory(tmp.path / "dir");
  fs::create_directory(tmp.path / "dir" / "inner");
  EXPECT_THROW(writeFileAtomically(tmp.path / "dir", "x"), fs::filesystem_error);
  EXPECT_EQ(readFile(file), "keep");
  EXPECT_EQ(tmp.entries(), 2u);
}

TEST(AtomicFile, CopyReplacesWithoutRemovingFirstAndReadsNothingFromFolders) {
  TempFolder tmp;
  writeFileAtomically(tmp.path / "src", "backup bytes");
  writeFileAtomically(tmp.path / "dst", "current");
  copyFileAtomically(tmp.path / "src", tmp.path / "dst");
  EXPECT_EQ(readFile(tmp.path / "dst"), "backup bytes");
  EXPECT_THROW(copyFileAtomically(tmp.path / "nope", tmp.path / "dst"), fs::filesystem_error);
  EXPECT_EQ(readFile(tmp.path / "dst"), "backup bytes");
  EXPECT_FALSE(readFile(tmp.path));
  EXPECT_FALSE(readFile(tmp.path / "nope"));
}
