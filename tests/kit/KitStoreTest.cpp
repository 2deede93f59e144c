/*
 * Tests PlistManager's handling of the wallpaper store file. It checks where the store lives for
 * each system version, and that writes are binary plists that keep key order. Writes replace the
 * file whole, back it up only once, and leave the old file on failure. They remove dead writers'
 * temporary files only while no other writer holds the folder, and refuse targets that are not
 * regular files. It also covers the read errors, backup, restore, checksum and in-memory
 * conversions, and then how SystemPaths finds screen saver modules in folders and in the extension
 * registry.
 */
#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "kit/StoreFolderLock.h"
#include "kit/StoreWriter.h"
#include "kit/SystemPaths.h"
#include "platform/crypto/Sha256.h"
#include "platform/plist/PlistCodec.h"

#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::TempKit;
namespace fs = std::filesystem;

namespace {

// Three sections, with the nested "Displays" keys given as Z then A. A round trip that sorted keys
// would fail the order checks below.
PlistDictionary sampleStore() {
  return PlistDictionary{{"SystemDefault", PlistDictionary{{"Type", "individual"}}},
                         {"Spaces", PlistDictionary{}},
                         {"Displays", PlistDictionary{{"Z", 1}, {"A", 0.0}}}};
}

// Runs f and returns the errorDescription of a MossplateError it throws. Other exceptions pass
// through uncaught. A normal return gives a marker text, so a test that expects an error fails
// with a readable mismatch.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MossplateError& e) {
    return e.errorDescription();
  }
  return "(no MossplateError)";
}

// Each test gets a fresh TempKit, and the SystemPaths results below are checked against its home
// folder.
class KitStore : public ::testing::Test {
protected:
  TempKit kit;
  // A reference to the process-wide manager, so every test drives the same instance.
  PlistManager& pm = PlistManager::shared();
  // Resolved on each call rather than stored, so it follows whichever TempKit is current.
  std::string storePath() const { return SystemPaths::wallpaperIndexPath(); }
};

TEST_F(KitStore, StorePathFollowsTheSystemVersion) {
  EXPECT_EQ(storePath(), (kit.home / "Library/Application Support/com.apple.wallpaper/Store/Index.plist").string());
  TempKit ventura(SystemVersion{13, 6, 0});
  EXPECT_EQ(SystemPaths::wallpaperIndexPath(), (ventura.home / "Library/Preferences/com.apple.desktop.plist").string());
}

TEST_F(KitStore, WriteCreatesFoldersAndReadsBackInOrder) {
  std::string path = storePath();
  // write returns the bytes of the file it replaced, or nothing when there was no file. Here the
  // Store folder does not exist yet and must be created.
  auto replaced = pm.write(sampleStore(), path);
  EXPECT_FALSE(replaced); // no file was there
  EXPECT_FALSE(fs::exists(path + ".backup"));
  PlistDictionary back = pm.read(path);
  EXPECT_EQ(back, sampleStore());
  // Key order survives the round trip at the top level and, on the next line, inside a nested
  // dictionary.
  EXPECT_EQ(back.keys(), (std::vector<std::string>{"SystemDefault", "Spaces", "Displays"}));
  EXPECT_EQ(back.get<PlistDictionary>("Displays")->keys(), (std::vector<std::string>{"Z", "A"}));
  // "bplist00" is the magic header of a binary property list, so the file is binary and not XML.
  EXPECT_EQ(TempKit::readFile(path).substr(0, 8), "bplist00");
}

TEST_F(KitStore, WriteBacksUpOnceAndReturnsTheBytesItReplaced) {
  std::string path = storePath();
  // Plain text rather than a plist: write does not need to parse the old file to back it up and
  // replace it.
  TempKit::writeFile(path, "original bytes");
  ::chmod(path.c_str(), 0600);

  // The replaced bytes come back even though they are not a property list.
  auto replaced = pm.write(sampleStore(), path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(toString(*replaced), "original bytes");
  EXPECT_EQ(TempKit::readFile(path + ".backup"), "original bytes");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A mode of 0600 set before the write must survive the replacement, so the new file does not
  // keep the temporary file's default mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u); // the store keeps its mode

  // A second write keeps the first backup and still writes.
  std::string firstWrite = TempKit::readFile(path);
  // A second write with a different "Spaces" section must report the first write's bytes as
  // replaced. The backup stays the original text.
  PlistDictionary changed = sampleStore();
  changed.set("Spaces", PlistDictionary{{"S", true}});
  replaced = pm.write(changed, path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(toString(*replaced), firstWrite);
  EXPECT_EQ(TempKit::readFile(path + ".backup"), "original bytes");
  EXPECT_EQ(pm.read(path), changed);
  // Nothing but the store and its backup in the folder.
  int entries = 0;
  // Two entries means no temporary file and no second backup was left behind.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(path).parent_path())) ++entries;
  EXPECT_EQ(entries, 2);
}

// A write that fails part-way must leave the old file byte for byte and remove its own temporary
// file.
TEST_F(KitStore, FailedWriteLeavesTheOldFileIntact) {
  std::string path = storePath();
  pm.write(sampleStore(), path);
  std::string before = TempKit::readFile(path);

  // The file-size limit stands in for a full disk: the new, larger store cannot be written.
  PlistDictionary big = sampleStore();
  // A 256 KiB blob makes the serialised store far larger than the 16 KiB limit set below.
  big.set("Blob", Bytes(256 * 1024, 0x5a));
  // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write call fail with EFBIG instead of
  // killing the test process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  // Only the soft limit is lowered, so the old limit can be put back with setrlimit right after
  // the write.
  limit.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The limit is restored on the next line, before any expectation, so later tests are not bound
  // by it.
  std::string message = messageOf([&] { pm.write(big, path); });
  ::setrlimit(RLIMIT_FSIZE, &old);

  // The message carries the target path and the system's text for EFBIG.
  EXPECT_EQ(message, "Failed to write plist: " + path + ": File too large");
  EXPECT_EQ(TempKit::readFile(path), before);
  // No name containing ".tmp-" may remain: the failed write removed its temporary file.
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(KitStore, WriteRefusesWhatCannotBeSerialised) {
  std::string path = storePath();
  pm.write(sampleStore(), path);
  std::string before = TempKit::readFile(path);
  // std::string("a\0b", 3) keeps the NUL inside the key. The pointer-only constructor would stop
  // at it.
  PlistDictionary bad{{std::string("a\0b", 3), 1}}; // no key of a property list holds a NUL
  // rfind with position 0 tests for the prefix only, so the reason after the path is not fixed.
  // The store on disk must stay as before.
  EXPECT_EQ(messageOf([&] { pm.write(bad, path); }).rfind("Failed to write plist: " + path + ": ", 0), 0u);
  EXPECT_EQ(TempKit::readFile(path), before);
}

// The names of files that the watched folder saw created or moved in since the last call.
class CreatedNames {
public:
  // A non-blocking, close-on-exec inotify descriptor watching the folder for files created in it
  // or moved into it. A rename of a temporary file into place counts as well.
  explicit CreatedNames(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~CreatedNames() { ::close(fd_); }
  // Drains every queued event. The non-blocking read returns -1 once the queue is empty, which
  // ends the outer loop.
  std::vector<std::string> take() {
    std::vector<std::string> names;
    // inotify records start with an inotify_event header, so the buffer is aligned for it before
    // records are cast in place.
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Events about the watched folder itself have len 0 and no name. Names are NUL-padded to
        // len, so constructing from the char array stops at the first NUL.
        if (event->len) names.emplace_back(event->name);
        // Records vary in length: header plus len name bytes. Skipping by the header size alone
        // would misread the next record.
        p += sizeof(inotify_event) + event->len;
      }
    return names;
  }

private:
  int fd_;
};

// Sorted file names of a folder, so sets of names compare without regard to directory order.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs once without a backup and once with one. The folder is rebuilt each time, and the watcher
// starts after setup, so it sees only the write's own files.
TEST_F(KitStore, TheBackupIsCopiedOnlyWhenThereIsNone) {
  std::string path = storePath();
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "backup present" : "no backup");
    fs::remove_all(fs::path(path).parent_path());
    TempKit::writeFile(path, "original bytes");
    if (present) TempKit::writeFile(path + ".backup", "an old backup");
    CreatedNames created(fs::path(path).parent_path());
    pm.write(sampleStore(), path);
    std::vector<std::string> names = created.take();
    // A name containing ".backup" among the created or moved-in files means the write produced a
    // backup copy, or its temporary file.
    bool copied = std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find(".backup") != n.npos; });
    EXPECT_EQ(copied, !present);
    // An existing backup keeps its old bytes, and a missing one is made from the file being
    // replaced.
    EXPECT_EQ(TempKit::readFile(path + ".backup"), present ? "an old backup" : "original bytes");
    EXPECT_EQ(pm.read(path), sampleStore());
  }
}

// A writer killed mid-write leaves one temporary file. The next write must remove exactly that
// file and no look-alike.
TEST_F(KitStore, AWriteRemovesTheTemporaryFilesOfKilledWritersAndNothingElse) {
  std::string path = storePath();
  fs::path folder = fs::path(path).parent_path();
  PlistDictionary big = sampleStore();
  big.set("Blob", Bytes(256 * 1024, 0x5a));
  // before is the store on disk, killedWrite is what the killed child tries to write, and leftover
  // is the prefix of the temporary file it leaves.
  struct Case {
    const char* name;
    PlistDictionary before, killedWrite;
    const char* leftover; // the kind of temporary file the killed writer leaves
  };
  // First case: writing the big store into its temporary file hits the limit. Second case: the
  // store on disk is already big, so copying it to the backup's temporary file hits the limit
  // first.
  for (const Case& c : {Case{"killed while writing the store", sampleStore(), big, ".Index.plist.tmp-"},
                        Case{"killed while copying the backup", big, sampleStore(), ".Index.plist.backup.tmp-"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    pm.write(c.before, path);
    std::string before = TempKit::readFile(path);

    // The file-size limit kills the writer part-way through its temporary file.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // No core dump, and a 16 KiB file-size limit with SIGXFSZ at its default, so passing the
      // limit terminates the child.
      rlimit none{0, 0}, small{16 * 1024, 16 * 1024};
      ::setrlimit(RLIMIT_CORE, &none);
      ::setrlimit(RLIMIT_FSIZE, &small);
      std::signal(SIGXFSZ, SIG_DFL);
      // A normal return would reach _exit(0) and fail the WIFSIGNALED check below.
      pm.write(c.killedWrite, path);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from SIGXFSZ, proving the limit cut the write short.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    // The store itself is untouched, because the write only ever reached the temporary file.
    EXPECT_EQ(TempKit::readFile(path), before); // never torn
    std::vector<std::string> left;
    for (const auto& name : namesIn(folder))
      if (name.starts_with(c.leftover)) left.push_back(name);
    // Exactly one file with the expected prefix remains from the killed writer.
    ASSERT_EQ(left.size(), 1u);
    // The leftover's name fits the pattern that StoreFolderLock treats as a temporary file of
    // "Index.plist".
    EXPECT_TRUE(StoreFolderLock::isTemporaryName(left[0], "Index.plist")) << left[0];

    // Names of other files, of other stores or other patterns, and a folder of our pattern.
    std::vector<std::string> others{".Index.plist.tmp-abc",     "Index.plist.tmp-abcdef",    ".Other.plist.tmp-abcdef",
                                    ".Index.plist.tmp-abcdefg", ".Index.plist.tmp-abc_ef",   ".Index.plist.backup-abcdef",
                                    ".Index.plist.tmp-Folder"};
    // Each of these names differs from the leftover's form in one way: suffix length, leading dot,
    // store name, a non-letter character or the word after the store name. The last one is a
    // folder. All must survive the sweep.
    for (const auto& name : others) {
      if (name.ends_with("Folder")) fs::create_directory(folder / name);
      else TempKit::writeFile(folder / name, "not ours");
    }

    // This write removes the killed writer's file. Afterwards the folder must hold only the
    // look-alikes, the store and its backup.
    pm.write(sampleStore(), path);
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"Index.plist", "Index.plist.backup"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(pm.read(path), sampleStore());
  }
}

// A temporary file belonging to a live writer is not swept.
TEST_F(KitStore, TheTemporaryFileOfAWriteInFlightIsKept) {
  std::string path = storePath();
  pm.write(sampleStore(), path);
  fs::path folder = fs::path(path).parent_path();
  // A name of the temporary-file form, like the one a killed writer leaves.
  std::string inFlight = (folder / ".Index.plist.tmp-Flight").string();
  TempKit::writeFile(inFlight, "half");
  {
    // Another writer holds the folder while its temporary file exists.
    int other = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A shared flock on the folder, taken through a separate descriptor, stands for another writer
    // at work. The write still succeeds but must leave the temporary file.
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    pm.write(sampleStore(), path);
    EXPECT_TRUE(fs::exists(inFlight));
    ::close(other);
  }
  // With that descriptor closed, no other writer holds the folder, so this write removes the
  // temporary file.
  pm.write(sampleStore(), path);
  EXPECT_FALSE(fs::exists(inFlight));
}

TEST_F(KitStore, WriteWhereAFolderCannotBeMadeThrowsThePlatformError) {
  TempKit::writeFile(kit.dir / "file", "x");
  // "file" is a regular file, so making "file/sub" fails. The filesystem_error passes through
  // unwrapped, not as a MossplateError.
  EXPECT_THROW(pm.write(sampleStore(), (kit.dir / "file/sub/Index.plist").string()), fs::filesystem_error);
}

// write, restore and rollBack must all refuse a target that is a folder, FIFO or device with the
// same message. They must leave its type as it was and make no backup.
TEST_F(KitStore, WritesRefuseATargetThatIsNoRegularFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    fs::file_type type;
    std::string reason;
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, fs::file_type::directory, "is a folder"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo, "is a FIFO"},
      {"device", [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
       fs::file_type::character, "is a device"},
  };
  std::string backup = (kit.dir / "backup.plist").string();
  TempKit::writeFile(backup, "backup bytes");
  for (const auto& c : cases) {
    // Creating a device node needs root, so that case is skipped for other users.
    if (c.type == fs::file_type::character && ::geteuid() != 0) continue; // device nodes need root
    fs::path target = kit.dir / (std::string("target-") + c.name);
    c.make(target);
    std::string expected = "Failed to write plist: " + target.string() + ": " + c.reason;
    EXPECT_EQ(messageOf([&] { pm.write(sampleStore(), target.string()); }), expected) << c.name;
    // The same backup file serves every case, so only the target's type decides the refusal.
    EXPECT_EQ(messageOf([&] { pm.restore(backup, target.string()); }), expected) << c.name;
    EXPECT_EQ(messageOf([&] { StoreWriter::rollBack(target.string(), toBytes("old")); }), expected) << c.name;
    EXPECT_EQ(fs::symlink_status(target).type(), c.type) << c.name;
    EXPECT_FALSE(fs::exists(target.string() + ".backup")) << c.name;
  }
}

// A missing file gives "File not found". Anything present but unreadable gives "Failed to read
// plist" with a reason.
TEST_F(KitStore, ReadErrors) {
  std::string missing = (kit.dir / "missing.plist").string();
  EXPECT_EQ(messageOf([&] { pm.read(missing); }), "File not found: " + missing);
  // What is at the path but cannot be read says why, also through a writer's read.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"empty", [](const fs::path& p) { TempKit::writeFile(p, ""); }, "the file is empty"},
      {"text", [](const fs::path& p) { TempKit::writeFile(p, "not a plist"); }, "not a property list: expected an element"},
      {"array", [](const fs::path& p) { TempKit::writeFile(p, toString(toBinaryPlist(PlistValue(PlistArray{1, 2})))); },
       "the property list is not a dictionary"},
      {"escape in XML", [](const fs::path& p) { TempKit::writeFile(p, "<plist><\x1b[2J/></plist>"); }, "not a property list: malformed markup"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {"sparse 2 GB", [](const fs::path& p) { TempKit::writeFile(p, ""); fs::resize_file(p, 2ull << 30); },
       "larger than 67108864 bytes"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + "-nowhere", p); }, "is a dangling symbolic link"},
      {"link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "is a symbolic link loop"},
  };
  for (const auto& c : cases) {
    fs::path target = kit.dir / (std::string("unreadable-") + c.name);
    c.make(target);
    const std::string expected = "Failed to read plist: " + target.string() + ": " + c.reason;
    EXPECT_EQ(messageOf([&] { pm.read(target.string()); }), expected) << c.name;
    // readStoreForWrite reports exactly the same messages as a plain read.
    EXPECT_EQ(messageOf([&] { StoreWriter(pm).readStoreForWrite(target.string()); }), expected) << c.name;
  }
  // XML stores are read too.
  std::string xml = (kit.dir / "store.xml");
  TempKit::writeFile(xml, R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>a</key><integer>1</integer></dict></plist>)");
  // An XML plist is parsed too, and its integer reads back as std::int64_t.
  EXPECT_EQ(*pm.read(xml).get<std::int64_t>("a"), 1);
}

TEST_F(KitStore, BackupNeverReplacesAnExistingOne) {
  std::string path = (kit.dir / "f.plist").string();
  // backup on a missing file throws a MossplateError, not a filesystem error.
  EXPECT_EQ(messageOf([&] { pm.backup(path); }), "File not found: " + path);
  TempKit::writeFile(path, "one");
  // The returned Url names the file beside the original with ".backup" appended.
  Url url = pm.backup(path);
  EXPECT_EQ(url.path(), path + ".backup");
  TempKit::writeFile(path, "two");
  try {
    // A second backup must throw file_exists rather than overwrite, so the first copy "one"
    // survives the change to "two".
    pm.backup(path);
    FAIL() << "backup replaced an existing backup";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_EQ(TempKit::readFile(path + ".backup"), "one");
}

TEST_F(KitStore, RestoreReplacesTheTargetAndKeepsTheBackup) {
  std::string target = (kit.dir / "t.plist").string();
  std::string backup = target + ".backup";
  // restore from a missing backup reports the backup's path as not found.
  EXPECT_EQ(messageOf([&] { pm.restore(backup, target); }), "File not found: " + backup);

  TempKit::writeFile(backup, "saved");
  // A missing target is created from the backup.
  pm.restore(backup, target); // target missing
  EXPECT_EQ(TempKit::readFile(target), "saved");
  // The target is made longer than the backup, so restore must truncate. Its 0640 mode must
  // survive the restore.
  TempKit::writeFile(target, "newer and longer");
  ::chmod(target.c_str(), 0640);
  pm.restore(backup, target);
  EXPECT_EQ(TempKit::readFile(target), "saved");
  // restore copies the backup and leaves it in place.
  EXPECT_EQ(TempKit::readFile(backup), "saved");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(KitStore, ChecksumIsTheSha256OfTheFile) {
  std::string path = (kit.dir / "c").string();
  // Checksums are lowercase hex SHA-256 digests of the file's bytes.
  EXPECT_EQ(messageOf([&] { pm.calculateChecksum(path); }), "File not found: " + path);
  TempKit::writeFile(path, "");
  EXPECT_EQ(pm.calculateChecksum(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempKit::writeFile(path, "abc");
  EXPECT_EQ(pm.calculateChecksum(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempKit::writeFile(path, "abd");
  // One changed byte must change the digest.
  EXPECT_NE(pm.calculateChecksum(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fs::create_directories(kit.dir / "folder");
  // A folder cannot be hashed, and the error passes through as a filesystem_error.
  EXPECT_THROW(pm.calculateChecksum((kit.dir / "folder").string()), fs::filesystem_error);
}

TEST_F(KitStore, InMemoryConversions) {
  Bytes bytes = pm.createBinaryPlist(sampleStore());
  EXPECT_EQ(pm.readBinaryPlist(bytes), sampleStore());
  // Valid binary plists whose root is not a dictionary, and bytes that are no plist at all, give
  // the same message with no path.
  EXPECT_EQ(messageOf([&] { pm.readBinaryPlist(toBinaryPlist(PlistValue("text"))); }), "Failed to read plist: binary data");
  EXPECT_EQ(messageOf([&] { pm.readBinaryPlist(toBytes("noctivar")); }), "Failed to read plist: binary data");
  // A lone 0xFF byte is not valid UTF-8, so the string cannot be serialised.
  EXPECT_EQ(messageOf([&] { pm.createBinaryPlist(PlistDictionary{{"k", "\xFF"}}); }), "Failed to write plist: binary data");
}

// --- module folders -------------------------------------------------------------------------

class ModuleFolders : public KitStore {
protected:
  // Module folders under the kit's root and home, in the same layout the lookups search.
  fs::path systemSavers() const { return kit.root / "System/Library/Screen Savers"; }
  fs::path librarySavers() const { return kit.root / "Library/Screen Savers"; }
  fs::path extensionKit() const { return kit.root / "System/Library/ExtensionKit/Extensions"; }
  fs::path userSavers() const { return kit.home / "Library/Screen Savers"; }
};

// With pluginkit faked to print nothing, and no folders yet, the list is empty. Once created,
// folders come back in system, ExtensionKit, user order, whatever order they were created in.
TEST_F(ModuleFolders, OnlyExistingFoldersInSearchOrder) {
  kit.fakePluginkit("", 0);
  EXPECT_TRUE(SystemPaths::screensaverModulesDirectories().empty());
  fs::create_directories(userSavers());
  fs::create_directories(systemSavers());
  fs::create_directories(extensionKit());
  auto dirs = SystemPaths::screensaverModulesDirectories();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].path(), systemSavers().string());
  EXPECT_EQ(dirs[1].path(), extensionKit().string());
  EXPECT_EQ(dirs[2].path(), userSavers().string());
}

// In the same folder a .saver comes before an .appex, and the system folder comes before the
// user's.
TEST_F(ModuleFolders, SaverBeforeAppexAndSystemBeforeUser) {
  kit.fakePluginkit("", 0);
  fs::create_directories(systemSavers() / "Drift.saver");
  fs::create_directories(systemSavers() / "Drift.appex");
  fs::create_directories(userSavers() / "Drift.saver");
  fs::create_directories(userSavers() / "Mine.appex");
  auto drift = SystemPaths::screensaverModuleURL("Drift");
  ASSERT_TRUE(drift);
  EXPECT_EQ(drift->path(), (systemSavers() / "Drift.saver").string());
  // The found module is a folder, so its Url carries a directory path.
  EXPECT_TRUE(drift->hasDirectoryPath());
  EXPECT_EQ(drift->absoluteString(), Url::fromFilePath(systemSavers() / "Drift.saver", true).absoluteString());
  EXPECT_EQ(SystemPaths::screensaverModuleURL("Mine")->path(), (userSavers() / "Mine.appex").string());
  // A folder match means the extension registry tool is never run.
  EXPECT_FALSE(kit.pluginkitRan());
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("drift")); // case-sensitive file names
}

TEST_F(ModuleFolders, FallsBackToTheExtensionRegistry) {
  // pluginkit output is tab-separated, and the module's path is the last field. "Flurry" matches
  // the bundle "Flurry.appex" at that path.
  kit.fakePluginkit("com.x.Flurry(1.2)\tUUID-1\t2024-01-01 00:00:00 +0000\t/Applications/X.app/Contents/PlugIns/Flurry.appex\n", 0);
  auto found = SystemPaths::screensaverModuleURL("Flurry");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path(), "/Applications/X.app/Contents/PlugIns/Flurry.appex");
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("Other"));
  // A nonzero exit status makes the registry find nothing, whatever it printed.
  kit.fakePluginkit("fatal error: registry unavailable\n", 1);
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("Flurry")); // a failing tool finds nothing
  // Removing the fake tool from usr/bin leaves the registry with nothing to run.
  fs::remove(kit.root / "usr/bin/pluginkit");
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("Flurry")); // nor does a missing one
}

// Names with separators, empty or dot names, an embedded NUL, or an absolute path must find
// nothing. That includes the Evil.saver and sub/Inner.saver folders that do exist.
TEST_F(ModuleFolders, NamesThatAreNotOneComponentFindNothing) {
  fs::create_directories(systemSavers());
  fs::create_directories(kit.root / "System/Library/Evil.saver");
  fs::create_directories(kit.root / "System/Library/Screen Savers/sub/Inner.saver");
  // Registry lines whose bundle stems are "..." and "..", so the registry offers dot names as
  // well.
  kit.fakePluginkit("com.x(1)\tU\tT\t/Apps/...appex\ncom.y(1)\tU\tT\t/Apps/..appex\n", 0);
  for (std::string name : {std::string("../Evil"), std::string("sub/Inner"), std::string(""), std::string("."),
                           std::string(".."), std::string("Evil\0x", 6), std::string("/etc/passwd")})
    EXPECT_FALSE(SystemPaths::screensaverModuleURL(name)) << name;
  // These names are rejected before the registry is asked at all.
  EXPECT_FALSE(kit.pluginkitRan());
}

} // namespace
