// Atomic replacement keeps the old bytes on failure and the mode on success.
#include "platform/fs/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace noctivar::platform;
namespace fs = std::filesystem;

namespace {
// Counts a folder's entries by walking a directory_iterator to its end; the tests compare the
// count with the files they made, so any leftover temporary file raises it.
size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}
} // namespace

TEST(AtomicFile, ReplacesContentAndKeepsMode) {
  noctivar::testing::TempDir tmp;
  auto file = tmp / "store.plist";
  // Creates the file with mode 0600, which the next check reads back as owner read and write only.
  writeFileAtomically(file, "first", 0600);
  EXPECT_EQ(readFile(file), "first");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::chmod(file.c_str(), 0640);
  // No mode is passed, so the replacement takes the 0640 set by chmod just above (owner read/write
  // plus group read); the 7-byte string holds a NUL, so content is written by its length, not up
  // to the first zero byte.
  writeFileAtomically(file, std::string("sec\0ond", 7));
  EXPECT_EQ(readFile(file), std::string("sec\0ond", 7));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only store.plist may remain, whatever name a temporary file would have had.
  EXPECT_EQ(entries(tmp.path()), 1u) << "no temporary file is left behind";
  // An empty string is valid content: the result is an empty file, not an error or a missing file.
  writeFileAtomically(file, "");
  EXPECT_EQ(readFile(file), "");
}

// Every name the file system takes can be written, though ".NAME.tmp-XXXXXX" beside it would not fit.
TEST(AtomicFile, NamesOfEveryLengthAreWritten) {
  noctivar::testing::TempDir tmp;
  // 243 and 244 straddle the edge: a dot before the name and ".tmp-XXXXXX" after it add 12 bytes,
  // so 243 gives 255 bytes and 244 gives 256, one past a 255-byte name limit; 255 is the longest
  // name itself.
  for (size_t length : {1, 200, 243, 244, 255}) {
    const auto file = tmp / std::string(length, 'n');
    writeFileAtomically(file, "bytes");
    // Copies to a "c" name of the same length, so the copy meets the same long-name case as the
    // write.
    copyFileAtomically(file, tmp / std::string(length, 'c'));
    EXPECT_EQ(readFile(tmp / std::string(length, 'c')), "bytes") << length;
  }
  // Five lengths, each leaving one "n" file and one "c" file: 10 entries and nothing more.
  EXPECT_EQ(entries(tmp.path()), 10u) << "no temporary file is left behind";
}

TEST(AtomicFile, FailureLeavesTheTargetUntouched) {
  noctivar::testing::TempDir tmp;
  auto file = tmp / "a";
  writeFileAtomically(file, "keep");
  // The parent folder is missing, so the write throws filesystem_error and creates nothing.
  EXPECT_THROW(writeFileAtomically(tmp / "missing" / "b", "x"), fs::filesystem_error);
  fs::create_directory(tmp / "dir");
  fs::create_directory(tmp / "dir" / "inner");
  // The target is a folder that holds an entry; the write must throw and leave the folder where it
  // is.
  EXPECT_THROW(writeFileAtomically(tmp / "dir", "x"), fs::filesystem_error);
  EXPECT_EQ(readFile(file), "keep");
  // Only "a" and "dir" remain: neither failure left a temporary file or made "missing".
  EXPECT_EQ(entries(tmp.path()), 2u);
}

TEST(AtomicFile, CopyReplacesWithoutRemovingFirstAndReadsNothingFromFolders) {
  noctivar::testing::TempDir tmp;
  writeFileAtomically(tmp / "src", "backup bytes");
  writeFileAtomically(tmp / "dst", "current");
  copyFileAtomically(tmp / "src", tmp / "dst");
  EXPECT_EQ(readFile(tmp / "dst"), "backup bytes");
  // A missing source throws, and dst keeps the bytes of the earlier copy.
  EXPECT_THROW(copyFileAtomically(tmp / "nope", tmp / "dst"), fs::filesystem_error);
  EXPECT_EQ(readFile(tmp / "dst"), "backup bytes");
  // readFile gives a value that tests false, rather than throwing, for a folder as for a missing
  // path.
  EXPECT_FALSE(readFile(tmp.path()));
  EXPECT_FALSE(readFile(tmp / "nope"));
}

TEST(AtomicFile, KeepingAnExistingTargetFailsWithoutTouchingIt) {
  noctivar::testing::TempDir tmp;
  writeFileAtomically(tmp / "src", "new");
  // No backup exists yet, so ExistingTarget::keep lets the copy create it as usual.
  copyFileAtomically(tmp / "src", tmp / "backup", ExistingTarget::keep);
  EXPECT_EQ(readFile(tmp / "backup"), "new");
  writeFileAtomically(tmp / "src", "newer");
  try {
    // backup now exists, so keep makes the copy fail with file_exists instead of replacing it.
    copyFileAtomically(tmp / "src", tmp / "backup", ExistingTarget::keep);
    ADD_FAILURE() << "an existing target was replaced";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(readFile(tmp / "backup"), "new");
  // Only src and backup: the refused copy left no temporary file.
  EXPECT_EQ(entries(tmp.path()), 2u);
}

// A device node, a FIFO or a folder at the target is refused before anything is written, and stays
// what it was; a missing target or a link to nothing is written as usual.
TEST(AtomicFile, ATargetThatIsNoRegularFileIsRefusedAndKept) {
  noctivar::testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  fs::create_directory(tmp / "folder");
  // An absolute link to the FIFO: refused with the FIFO's reason text, and the link itself must
  // stay a symlink.
  fs::create_symlink(tmp / "fifo", tmp / "link-to-fifo");
  // A character device where this user may make one (root); the FIFO covers the rest.
  const bool device = ::mknod((tmp / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  writeFileAtomically(tmp / "source", "bytes");
  struct Case {
    fs::path target;
    std::string reason;
    std::errc code;
    // The type symlink_status must report after each attempt; for the link case it is symlink, so
    // the link is checked, not the FIFO it names.
    fs::file_type kept;
  } cases[] = {
      {tmp / "fifo", "is a FIFO", std::errc::invalid_argument, fs::file_type::fifo},
      {tmp / "folder", "is a folder", std::errc::is_a_directory, fs::file_type::directory},
      {tmp / "link-to-fifo", "is a FIFO", std::errc::invalid_argument, fs::file_type::symlink},
      {tmp / "null", "is a device", std::errc::invalid_argument, fs::file_type::character},
  };
  for (const auto& c : cases) {
    if (c.kept == fs::file_type::character && !device) continue;
    // nonRegularTarget gives the reason as text, and the thrown error's what() must contain that
    // same text.
    EXPECT_EQ(nonRegularTarget(c.target), c.reason) << c.target;
    // Pass 0 calls writeFileAtomically and pass 1 copyFileAtomically, so both entry points refuse
    // the same targets in the same way.
    for (int copy = 0; copy < 2; ++copy) {
      try {
        if (copy) copyFileAtomically(tmp / "source", c.target);
        else writeFileAtomically(c.target, "x");
        ADD_FAILURE() << c.target << " was replaced";
      } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), c.code) << c.target;
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
      EXPECT_EQ(fs::symlink_status(c.target).type(), c.kept) << c.target;
    }
  }
  // source, fifo, folder and link-to-fifo, plus null when it was made: 5 or 4 entries.
  EXPECT_EQ(entries(tmp.path()), device ? 5u : 4u) << "no temporary file is left behind";

  // A regular file gives nullopt, meaning there is no reason to refuse it.
  EXPECT_EQ(nonRegularTarget(tmp / "source"), std::nullopt);
  // A missing target passes the check, since writing creates it.
  EXPECT_NO_THROW(requireRegularTarget(tmp / "missing"));
}

// A link is written through: the file it finally names gets the bytes (its temporary file made
// beside it) and the link stays a link. A link that leads nowhere is refused and kept.
TEST(AtomicFile, SymbolicLinksAreWrittenThroughNeverReplaced) {
  noctivar::testing::TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  // Mode 0600 is set here; the writes through links below pass no mode and must keep it.
  writeFileAtomically(tmp / "elsewhere" / "real", "old", 0600);
  fs::create_symlink(tmp / "elsewhere" / "real", tmp / "link");
  // A relative link to "link", resolved from tmp: two hops to the real file.
  fs::create_symlink("link", tmp / "link-to-link");
  for (const char* name : {"link", "link-to-link"}) {
    for (int copy = 0; copy < 2; ++copy) {
      SCOPED_TRACE(std::string(name) + (copy ? " (copy)" : ""));
      // Sets source to the expected text first, so the copy pass and the write pass check the same
      // content.
      writeFileAtomically(tmp / "source", std::string("through ") + name);
      if (copy) copyFileAtomically(tmp / "source", tmp / name);
      else writeFileAtomically(tmp / name, std::string("through ") + name);
      EXPECT_EQ(fs::symlink_status(tmp / name).type(), fs::file_type::symlink);
      EXPECT_EQ(fs::symlink_status(tmp / "link").type(), fs::file_type::symlink);
      EXPECT_EQ(readFile(tmp / "elsewhere" / "real"), std::string("through ") + name);
      EXPECT_EQ(fs::status(tmp / "elsewhere" / "real").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // Counting in elsewhere, not in tmp, checks that the temporary file was made next to the
  // resolved file and then removed.
  EXPECT_EQ(entries(tmp / "elsewhere"), 1u) << "no temporary file is left behind";

  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  // Two links naming each other form a cycle, so resolving them fails with
  // too_many_symbolic_link_levels.
  fs::create_symlink("loop-b", tmp / "loop-a");
  fs::create_symlink("loop-a", tmp / "loop-b");
  struct Case {
    const char* name;
    std::string reason;
    std::errc code;
  } cases[] = {
      {"dangling", "is a dangling symbolic link", std::errc::no_such_file_or_directory},
      {"loop-a", "is a symbolic link loop", std::errc::too_many_symbolic_link_levels},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nonRegularTarget(tmp / c.name), c.reason);
    try {
      writeFileAtomically(tmp / c.name, "x");
      ADD_FAILURE() << c.name << " was written";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::symlink_status(tmp / c.name).type(), fs::file_type::symlink) << c.name;
  }
  // The dangling link's destination still does not exist: refusing the write did not create it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "nowhere")));
}
