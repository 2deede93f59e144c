/*
 * Tests for the picker group builder and the environment it reads. The fixture lays out a
 * temporary bundle folder with a picture, plus a caches folder path that does not exist yet. The
 * builder copies the picture into the first caches folder and offers one group with that copy on
 * both surfaces, decoded through FakeFrameworkClass. expectedViewModel writes out the coded tree,
 * and exactTree compares against it, key order included. Other cases cover a missing picture
 * (empty groups), a copy that cannot be made (the bundle's picture) and a missing framework class
 * (nothing).
 */
#include "extension/schema/PickerGroupBuilder.h"
#include "tests/support/TempDir.h"

#include "engine/ExtensionChoice.h"
#include "platform/log/Log.h"
#include "platform/fs/AtomicFile.h"

#include "CodedTree.h"
#include "FakeFrameworkClass.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace noctivar;
using namespace noctivar::schema;
using namespace noctivar::schema::testing;
using platform::LogCapture;
namespace fs = std::filesystem;

namespace {

class PickerGroupBuilderTest : public ::testing::Test {
protected:
  // Only the bundle folder is created; the caches folder is left missing so tests can check that
  // the builder makes it.
  void SetUp() override {
    env_.resourcesFolder = root_ / "bundle";
    env_.cachesFolders = {root_ / "home" / ".cache"};
    fs::create_directories(env_.resourcesFolder);
    picture_ = "\x89PNG picture bytes";
    platform::writeFileAtomically(env_.resourcesFolder / "picker-thumbnail.png", picture_);
  }

  // Where the builder copies the picture: inside the first caches folder.
  fs::path target() const { return env_.cachesFolders[0] / "noctivar-picker-thumbnail.png"; }

  // Declared before root_, so it is built first; root_ is initialised from its path.
  noctivar::testing::TempDir tmp_{"picker"};
  const fs::path root_ = tmp_.path();
  PickerEnvironment env_;
  std::string picture_;
};

CodedNode imageThumbnail(const fs::path& picture) {
  // The picture's file URL is coded as an absolute string under "relative".
  return D({{"image", D({{"url", D({{"relative", S(URL::fromFilePath(picture, false).absoluteString())}})}})}});
}

// The coded view model that the builder offers, written out in full.
CodedNode expectedViewModel(const std::string& provider, const fs::path& picture) {
  // The choice ID appears twice, on the choice and on the item; its configuration is the bytes of
  // "noctivar".
  CodedNode choiceID = D({{"id", S("noctivar")},
                          {"descriptor", D({{"provider", S(provider)},
                                            {"identifier", S("noctivar")},
                                            {"files", A()},
                                            {"configuration", Data("noctivar")}})}});
  CodedNode choice = D({{"id", choiceID},
                        {"provider", S(provider)},
                        {"identifier", S("noctivar")},
                        {"name", S("NOCTIVAR")},
                        {"localizedDescription", S("Real-time rendered screensavers")},
                        {"thumbnail", imageThumbnail(picture)},
                        {"isDownloaded", B(true)},
                        {"options", A()}});
  CodedNode item = D({{"id", choiceID},
                      {"localizedName", S("NOCTIVAR")},
                      {"thumbnail", imageThumbnail(picture)},
                      {"choice", choice},
                      {"contentBadge", Case("none")},
                      {"showInTopLevel", B(true)},
                      {"sortOrder", I(0)},
                      {"disposability", Case("none")}});
  // Group IDs and the sort ID are coded as one-key dictionaries; the group sorts at -50.
  CodedNode group = D({{"id", D({{"id", S("noctivar-group")}})},
                       {"items", A({item})},
                       {"localizedName", S("NOCTIVAR")},
                       {"disposability", Case("none")},
                       {"sortOrder", I(-50)},
                       {"sortID", D({{"id", S("com.noctivar.group")}})},
                       {"shouldHideItemLabels", B(false)}});
  // Top-level keys in coded order: groups, refreshPolicy, isModificationDisabled.
  return D({{"groups", A({group})}, {"refreshPolicy", Case("default")}, {"isModificationDisabled", B(false)}});
}

} // namespace

TEST_F(PickerGroupBuilderTest, OffersOneGroupWithTheStagedPicture) {
  FakeFrameworkClass framework;
  LogCapture capture;
  ASSERT_FALSE(fs::exists(root_ / "home")); // the caches folder is made with its parents
  objc::Id object = buildSettingsViewModelsXPC(env_);
  ASSERT_TRUE(object);
  // A successful build logs nothing at any level.
  EXPECT_TRUE(capture.lines().empty());

  auto coded = FakeFrameworkClass::viewModels(object);
  ASSERT_TRUE(coded);
  const CodedNode model = expectedViewModel("com.noctivar.app.extension", target());
  // Both surfaces hold the same model, and its picture is the copy in the caches folder.
  EXPECT_TRUE(exactTree(*coded, D({{"desktop", model}, {"screenSaver", model}})));
  EXPECT_EQ(platform::readFile(target()), picture_);
  // The coded tree decodes to what pickerSettingsViewModels returns for the same provider and URL.
  EXPECT_EQ(decode<SettingsViewModels>(*coded),
            pickerSettingsViewModels("com.noctivar.app.extension", URL::fromFilePath(target(), false)));

  // The configuration ("noctivar" above) is the installer's, byte for byte.
  EXPECT_EQ(engine::ExtensionChoice::configuration(), Bytes({'n', 'o', 'c', 't', 'i', 'v', 'a', 'r'}));
}

TEST_F(PickerGroupBuilderTest, BundleIdentifierIsTheProviderAndTheCopyIsRefreshed) {
  FakeFrameworkClass framework;
  // The bundle identifier replaces the default provider in both the choice ID and the choice.
  env_.bundleIdentifier = "org.example.bundle";
  fs::create_directories(env_.cachesFolders[0]);
  // A stale copy at the target is overwritten with the bundle's bytes.
  platform::writeFileAtomically(target(), "stale");
  auto coded = FakeFrameworkClass::viewModels(buildSettingsViewModelsXPC(env_));
  ASSERT_TRUE(coded);
  const CodedNode model = expectedViewModel("org.example.bundle", target());
  EXPECT_TRUE(exactTree(*coded, D({{"desktop", model}, {"screenSaver", model}})));
  EXPECT_EQ(platform::readFile(target()), picture_);
}

TEST_F(PickerGroupBuilderTest, WithoutAPictureBothSurfacesHaveNoGroups) {
  FakeFrameworkClass framework;
  LogCapture capture;
  fs::remove(env_.resourcesFolder / "picker-thumbnail.png");
  auto coded = FakeFrameworkClass::viewModels(buildSettingsViewModelsXPC(env_));
  ASSERT_TRUE(coded);
  // Both surfaces keep their keys but hold no groups.
  const CodedNode empty = D({{"groups", A()}, {"refreshPolicy", Case("default")}, {"isModificationDisabled", B(false)}});
  EXPECT_TRUE(exactTree(*coded, D({{"desktop", empty}, {"screenSaver", empty}})));
  // The missing picture logs exactly one line, a host error.
  EXPECT_EQ(capture.lines(), (std::vector<platform::LogLine>{{"host", platform::LogLevel::error, "settings: no thumbnail"}}));
  // No copy is made when there is nothing to copy.
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(PickerGroupBuilderTest, FallsBackToTheBundlePictureWhenItCannotBeCopied) {
  const fs::path bundlePicture = env_.resourcesFolder / "picker-thumbnail.png";
  // No caches folder at all.
  PickerEnvironment noCaches = env_;
  noCaches.cachesFolders.clear();
  // With no caches folder, the URL points at the picture inside the bundle.
  EXPECT_EQ(stagedThumbnailURL(noCaches), URL::fromFilePath(bundlePicture, false));

  // A caches folder that cannot be made (a file stands in its way): nothing logged.
  LogCapture capture;
  // A regular file named blocker makes creating blocker/cache fail.
  platform::writeFileAtomically(root_ / "blocker", "");
  PickerEnvironment blocked = env_;
  blocked.cachesFolders = {root_ / "blocker" / "cache"};
  EXPECT_EQ(stagedThumbnailURL(blocked), URL::fromFilePath(bundlePicture, false));
  EXPECT_TRUE(capture.lines().empty());

  // An unreadable picture (a folder of that name) counts as one that cannot be copied.
  fs::remove(bundlePicture);
  fs::create_directories(bundlePicture);
  // A folder at the picture's path gives no URL at all, not the bundle path.
  EXPECT_EQ(stagedThumbnailURL(env_), std::nullopt); // not a regular file: no picture at all

  // And the whole builder with a blocked caches folder offers the bundle's picture.
  fs::remove(bundlePicture);
  platform::writeFileAtomically(bundlePicture, picture_);
  // Registered only here; the stagedThumbnailURL calls above do not need the class.
  FakeFrameworkClass framework;
  auto coded = FakeFrameworkClass::viewModels(buildSettingsViewModelsXPC(blocked));
  ASSERT_TRUE(coded);
  // The expected model points at the bundle's picture, since the copy could not be made.
  const CodedNode model = expectedViewModel("com.noctivar.app.extension", bundlePicture);
  EXPECT_TRUE(exactTree(*coded, D({{"desktop", model}, {"screenSaver", model}})));
}

TEST_F(PickerGroupBuilderTest, WithoutTheFrameworkTheBuilderGivesNothing) {
  LogCapture capture;
  EXPECT_EQ(buildSettingsViewModelsXPC(env_), nullptr);
  // The builder logs the same unavailability line as remapToRealXPC.
  EXPECT_TRUE(capture.contains("host", "settings: WallpaperSettingsViewModelsXPC unavailable"));
}

TEST(PickerEnvironment, CachesFolderFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::vector<fs::path> expected;
  };
  // XDG_CACHE_HOME is used only when it is absolute; a relative or empty value falls back to
  // HOME/.cache.
  const Case cases[] = {
      {"/x/cache", "/home/u", {"/x/cache"}},
      {"relative/cache", "/home/u", {"/home/u/.cache"}},
      {"", "/home/u", {"/home/u/.cache"}},
  };
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const char* oldHome = std::getenv("HOME");
  // The values are copied to strings, because setenv may overwrite the storage that getenv
  // returned.
  std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
  for (const auto& c : cases) {
    ::setenv("XDG_CACHE_HOME", c.xdg, 1);
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(PickerEnvironment::current().cachesFolders, c.expected) << c.xdg;
  }
  // Each variable is restored only if it was set before; otherwise it is removed.
  oldXdg ? ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");

  ::setenv("NOCTIVAR_EXTENSION_RESOURCES", "/opt/res", 1);
  // NOCTIVAR_EXTENSION_RESOURCES, when set, is the resources folder as given.
  EXPECT_EQ(PickerEnvironment::current().resourcesFolder, fs::path("/opt/res"));
  ::unsetenv("NOCTIVAR_EXTENSION_RESOURCES");
  // Without it, the resources folder is the directory of the running executable, read through
  // /proc/self/exe.
  EXPECT_EQ(PickerEnvironment::current().resourcesFolder, fs::read_symlink("/proc/self/exe").parent_path());
}
