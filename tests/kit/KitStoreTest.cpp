#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "kit/SystemPaths.h"
#include "platform/crypto/Sha256.h"
#include "platform/plist/PlistCodec.h"

#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace noctivar::kit;
using namespace noctivar::platform;
using noctivar::kit::testing::TempKit;
namespace fs = std::filesystem;

namespace {

PlistDictionary sampleStore() {
  return PlistDictionary{{"SystemDefault", PlistDictionary{{"Type", "individual"}}},
                         {"Spaces", PlistDictionary{}},
                         {"Displays", PlistDictionary{{"Z", 1}, {"A", 0.0}}}};
}

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MossplateError& e) {
    return e.errorDescription();
  }
  return "(no MossplateError)";
}

class KitStore : public ::testing::Test {
protected:
  TempKit kit;
  PlistManager& pm = PlistManager::shared();
  std::string storePath() const { return SystemPaths::wallpaperIndexPath(); }
};

TEST_F(KitStore, StorePathFollowsTheSystemVersion) {
  EXPECT_EQ(storePath(), (kit.home / "Library/Application Support/com.apple.wallpaper/Store/Index.plist").string());
  TempKit ventura(SystemVersion{13, 6, 0});
  EXPECT_EQ(SystemPaths::wallpaperIndexPath(), (ventura.home / "Library/Preferences/com.apple.desktop.plist").string());
}

TEST_F(KitStore, WriteCreatesFoldersAndReadsBackInOrder) {
  std::string path = storePath();
  auto replaced = pm.write(sampleStore(), path);
  EXPECT_FALSE(replaced); // no file was there
  EXPECT_FALSE(fs::exists(path + ".backup"));
  PlistDictionary back = pm.read(path);
  EXPECT_EQ(back, sampleStore());
  EXPECT_EQ(back.keys(), (std::vector<std::string>{"SystemDefault", "Spaces", "Displays"}));
  EXPECT_EQ(back.get<PlistDictionary>("Displays")->keys(), (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ(TempKit::readFile(path).substr(0, 8), "bplist00");
}

TEST_F(KitStore, WriteBacksUpOnceAndReturnsTheBytesItReplaced) {
  std::string path = storePath();
  TempKit::writeFile(path, "original bytes");
  ::chmod(path.c_str(), 0600);

  auto replaced = pm.write(sampleStore(), path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(toString(*replaced), "original bytes");
  EXPECT_EQ(TempKit::readFile(path + ".backup"), "original bytes");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u); // the store keeps its mode

  // A second write keeps the first backup and still writes.
  std::string firstWrite = TempKit::readFile(path);
  PlistDictionary changed = sampleStore();
  changed.set("Spaces", PlistDictionary{{"S", true}});
  replaced = pm.write(changed, path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(toString(*replaced), firstWrite);
  EXPECT_EQ(TempKit::readFile(path + ".backup"), "original bytes");
  EXPECT_EQ(pm.read(path), changed);
  // Nothing but the store and its backup in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(path).parent_path())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(KitStore, FailedWriteLeavesTheOldFileIntact) {
  std::string path = storePath();
  pm.write(sampleStore(), path);
  std::string before = TempKit::readFile(path);

  // The file-size limit stands in for a full disk: the new, larger store cannot be written.
  PlistDictionary big = sampleStore();
  big.set("Blob", Bytes(256 * 1024, 0x5a));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message = messageOf([&] { pm.write(big, path); });
  ::setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_EQ(message, "Failed to write plist: " + path + ": File too large");
  EXPECT_EQ(TempKit::readFile(path), before);
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(KitStore, WriteRefusesWhatCannotBeSerialised) {
  std::string path = storePath();
  pm.write(sampleStore(), path);
  std::string before = TempKit::readFile(path);
  PlistDictionary bad{{"k", std::string("a\0b", 3)}};
  EXPECT_EQ(messageOf([&] { pm.write(bad, path); }).rfind("Failed to write plist: " + path + ": ", 0), 0u);
  EXPECT_EQ(TempKit::readFile(path), before);
}

TEST_F(KitStore, WriteWhereAFolderCannotBeMadeThrowsThePlatformError) {
  TempKit::writeFile(kit.dir / "file", "x");
  EXPECT_THROW(pm.write(sampleStore(), (kit.dir / "file/sub/Index.plist").string()), fs::filesystem_error);
}

TEST_F(KitStore, ReadErrors) {
  std::string missing = (kit.dir / "missing.plist").string();
  EXPECT_EQ(messageOf([&] { pm.read(missing); }), "File not found: " + missing);
  std::string array = (kit.dir / "array.plist").string();
  auto bytes = toBinaryPlist(PlistValue(PlistArray{1, 2}));
  TempKit::writeFile(array, toString(bytes));
  EXPECT_EQ(messageOf([&] { pm.read(array); }), "Failed to read plist: " + array);
  std::string garbage = (kit.dir / "garbage.plist").string();
  TempKit::writeFile(garbage, "not a plist");
  EXPECT_EQ(messageOf([&] { pm.read(garbage); }), "Failed to read plist: " + garbage);
  // XML stores are read too.
  std::string xml = (kit.dir / "store.xml");
  TempKit::writeFile(xml, R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>a</key><integer>1</integer></dict></plist>)");
  EXPECT_EQ(*pm.read(xml).get<std::int64_t>("a"), 1);
}

TEST_F(KitStore, BackupNeverReplacesAnExistingOne) {
  std::string path = (kit.dir / "f.plist").string();
  EXPECT_EQ(messageOf([&] { pm.backup(path); }), "File not found: " + path);
  TempKit::writeFile(path, "one");
  Url url = pm.backup(path);
  EXPECT_EQ(url.path(), path + ".backup");
  TempKit::writeFile(path, "two");
  try {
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
  EXPECT_EQ(messageOf([&] { pm.restore(backup, target); }), "File not found: " + backup);

  TempKit::writeFile(backup, "saved");
  pm.restore(backup, target); // target missing
  EXPECT_EQ(TempKit::readFile(target), "saved");
  TempKit::writeFile(target, "newer and longer");
  ::chmod(target.c_str(), 0640);
  pm.restore(backup, target);
  EXPECT_EQ(TempKit::readFile(target), "saved");
  EXPECT_EQ(TempKit::readFile(backup), "saved");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(KitStore, ChecksumIsTheSha256OfTheFile) {
  std::string path = (kit.dir / "c").string();
  EXPECT_EQ(messageOf([&] { pm.calculateChecksum(path); }), "File not found: " + path);
  TempKit::writeFile(path, "");
  EXPECT_EQ(pm.calculateChecksum(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempKit::writeFile(path, "abc");
  EXPECT_EQ(pm.calculateChecksum(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempKit::writeFile(path, "abd");
  EXPECT_NE(pm.calculateChecksum(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fs::create_directories(kit.dir / "folder");
  EXPECT_THROW(pm.calculateChecksum((kit.dir / "folder").string()), fs::filesystem_error);
}

TEST_F(KitStore, InMemoryConversions) {
  Bytes bytes = pm.createBinaryPlist(sampleStore());
  EXPECT_EQ(pm.readBinaryPlist(bytes), sampleStore());
  EXPECT_EQ(messageOf([&] { pm.readBinaryPlist(toBinaryPlist(PlistValue("text"))); }), "Failed to read plist: binary data");
  EXPECT_EQ(messageOf([&] { pm.readBinaryPlist(toBytes("noctivar")); }), "Failed to read plist: binary data");
  EXPECT_EQ(messageOf([&] { pm.createBinaryPlist(PlistDictionary{{"k", PlistDate{1e300}}}); }),
            "Failed to write plist: binary data");
}

// --- module folders -------------------------------------------------------------------------

class ModuleFolders : public KitStore {
protected:
  fs::path systemSavers() const { return kit.root / "System/Library/Screen Savers"; }
  fs::path librarySavers() const { return kit.root / "Library/Screen Savers"; }
  fs::path extensionKit() const { return kit.root / "System/Library/ExtensionKit/Extensions"; }
  fs::path userSavers() const { return kit.home / "Library/Screen Savers"; }
};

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

TEST_F(ModuleFolders, SaverBeforeAppexAndSystemBeforeUser) {
  kit.fakePluginkit("", 0);
  fs::create_directories(systemSavers() / "Drift.saver");
  fs::create_directories(systemSavers() / "Drift.appex");
  fs::create_directories(userSavers() / "Drift.saver");
  fs::create_directories(userSavers() / "Mine.appex");
  auto drift = SystemPaths::screensaverModuleURL("Drift");
  ASSERT_TRUE(drift);
  EXPECT_EQ(drift->path(), (systemSavers() / "Drift.saver").string());
  EXPECT_TRUE(drift->hasDirectoryPath());
  EXPECT_EQ(drift->absoluteString(), Url::fromFilePath(systemSavers() / "Drift.saver", true).absoluteString());
  EXPECT_EQ(SystemPaths::screensaverModuleURL("Mine")->path(), (userSavers() / "Mine.appex").string());
  EXPECT_FALSE(kit.pluginkitRan());
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("drift")); // case-sensitive file names
}

TEST_F(ModuleFolders, FallsBackToTheExtensionRegistry) {
  kit.fakePluginkit("com.x.Flurry(1.2)\tUUID-1\t2024-01-01 00:00:00 +0000\t/Applications/X.app/Contents/PlugIns/Flurry.appex\n", 0);
  auto found = SystemPaths::screensaverModuleURL("Flurry");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path(), "/Applications/X.app/Contents/PlugIns/Flurry.appex");
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("Other"));
  kit.fakePluginkit("fatal error: registry unavailable\n", 1);
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("Flurry")); // a failing tool finds nothing
  fs::remove(kit.root / "usr/bin/pluginkit");
  EXPECT_FALSE(SystemPaths::screensaverModuleURL("Flurry")); // nor does a missing one
}

TEST_F(ModuleFolders, NamesThatAreNotOneComponentFindNothing) {
  fs::create_directories(systemSavers());
  fs::create_directories(kit.root / "System/Library/Evil.saver");
  fs::create_directories(kit.root / "System/Library/Screen Savers/sub/Inner.saver");
  kit.fakePluginkit("com.x(1)\tU\tT\t/Apps/...appex\ncom.y(1)\tU\tT\t/Apps/..appex\n", 0);
  for (std::string name : {std::string("../Evil"), std::string("sub/Inner"), std::string(""), std::string("."),
                           std::string(".."), std::string("Evil\0x", 6), std::string("/etc/passwd")})
    EXPECT_FALSE(SystemPaths::screensaverModuleURL(name)) << name;
  EXPECT_FALSE(kit.pluginkitRan());
}

} // namespace
