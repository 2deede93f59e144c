/*
 * Checks the order in which ScreensaverManager lists screensavers in a TempKit tree. Extensions
 * reported by a fake pluginkit come first, then .saver bundles from the system folder, the library
 * folder and the user's folder, in that order. Results are reduced to rows with the temporary root
 * stripped from their paths. The library rows are sorted, since their order within the folder
 * follows directory enumeration. A second test shows that a failing tool and missing folders give
 * an empty list.
 */
#include "kit/ScreensaverManager.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace noctivar::kit;
using noctivar::kit::testing::KitFixture;
using noctivar::kit::testing::TempKit;
namespace fs = std::filesystem;

namespace {

struct Row {
  std::string name, identifier, path;
  ScreensaverType type;
  bool isSystem;
  // Rows sort by path only, which puts the library folder's entries into a fixed order before
  // comparing.
  friend bool operator<(const Row& a, const Row& b) { return a.path < b.path; }
  friend bool operator==(const Row&, const Row&) = default;
};

std::vector<Row> rowsOf(const std::vector<ScreensaverModule>& modules, const fs::path& root) {
  std::vector<Row> out;
  for (const auto& m : modules) {
    std::string path = m.path.path();
    // Only paths under the temporary root lose that prefix. The user's copy lives under the home,
    // so it keeps its full path, as the final check of the first test expects.
    if (path.rfind(root.string(), 0) == 0) path = path.substr(root.string().size());
    out.push_back({m.name, m.identifier, path, m.type, m.isSystem});
    // No module in these tests has a thumbnail.
    EXPECT_EQ(m.thumbnail, std::nullopt);
  }
  return out;
}

TEST(Modules, ExtensionsFromTheRegistryThenBundlesFromTheFolders) {
  TempKit kit;
  KitFixture fx(kit);
  std::string ext = (kit.root / "System/Library/ExtensionKit/Extensions").string();
  // Each fake line holds an indented identifier with its version, a UUID, another tab field, then
  // the path. Only Aerial and the X.app extension are expected back, so the system
  // legacyScreenSaver.appex is left out; names and identifiers come from the appex file name.
  kit.fakePluginkit("    com.apple.Aerial(1.0)\tU1\tT\t" + ext + "/Aerial.appex\n"
                    "    com.apple.legacyScreenSaver(1.0)\tU2\tT\t" + ext + "/legacyScreenSaver.appex\n"
                    "    com.x.LegacyScreenSaver(1.0)\tU3\tT\t/Applications/X.app/Contents/PlugIns/Legacy.appex\n",
                    0);
  fx.module("System/Library/Screen Savers/Drift.saver");
  // Found one folder down despite the uppercase extension.
  fx.module("Library/Screen Savers/Sub/Flurry.SAVER");
  // The Default Collections folder is skipped: Hidden is not among the expected rows.
  fx.module("Library/Screen Savers/Default Collections/Hidden.saver");
  fx.module("Library/Screen Savers/Arabesque.saver/Contents/Inner.saver"); // never entered
  fx.module("Library/Screen Savers/Pack.bundle/Nested.saver");             // a bundle: never entered
  // Neither the dot-named bundle nor the .appex in the module folder appears among the expected
  // rows.
  fx.module("Library/Screen Savers/.Dot.saver");
  fx.module("Library/Screen Savers/Thing.appex");
  fx.module("~/Library/Screen Savers/Drift.saver");
  // Links that lead out of the module folder are not followed.
  fx.module("Elsewhere/Outside.saver");
  fx.module("Elsewhere/Folder/Deep.saver");
  fs::create_directory_symlink(kit.root / "Elsewhere/Outside.saver", kit.root / "Library/Screen Savers/Outside.saver");
  fs::create_directory_symlink(kit.root / "Elsewhere/Folder", kit.root / "Library/Screen Savers/Linked");
  // A link that stays inside the module folder is listed under its own name and path.
  fs::create_directory_symlink(kit.root / "Library/Screen Savers/Sub/Flurry.SAVER",
                               kit.root / "Library/Screen Savers/Alias.saver");

  ScreensaverManager manager;
  auto rows = rowsOf(manager.listAvailableScreensavers(), kit.root);
  ASSERT_GE(rows.size(), 3u);
  // The first two rows are the extensions, and the third is the system folder's Drift.
  std::vector<Row> extensions(rows.begin(), rows.begin() + 2);
  EXPECT_EQ(extensions, (std::vector<Row>{
                            {"Aerial", "Aerial.appex", "/System/Library/ExtensionKit/Extensions/Aerial.appex",
                             ScreensaverType::appExtension, true},
                            {"Legacy", "Legacy.appex", "/Applications/X.app/Contents/PlugIns/Legacy.appex",
                             ScreensaverType::appExtension, false},
                        }));
  EXPECT_EQ(rows[2], (Row{"Drift", "Drift.saver", "/System/Library/Screen Savers/Drift.saver", ScreensaverType::traditional, true}));
  // Folder order; within a folder the enumeration's order.
  std::vector<Row> library(rows.begin() + 3, rows.end() - 1);
  std::sort(library.begin(), library.end());
  EXPECT_EQ(library, (std::vector<Row>{
                         {"Alias", "Alias.saver", "/Library/Screen Savers/Alias.saver", ScreensaverType::traditional, false},
                         {"Arabesque", "Arabesque.saver", "/Library/Screen Savers/Arabesque.saver", ScreensaverType::traditional,
                          false},
                         {"Flurry", "Flurry.SAVER", "/Library/Screen Savers/Sub/Flurry.SAVER", ScreensaverType::traditional, false},
                     }));
  EXPECT_EQ(rows.back().name, "Drift"); // the user's copy, listed again
  EXPECT_EQ(rows.back().path, (kit.home / "Library/Screen Savers/Drift.saver").string());
}

// A pluginkit that exits with 1, plus no module folders at all, gives an empty list rather than an
// exception.
TEST(Modules, NothingWithoutFoldersAndWithAFailingTool) {
  TempKit kit;
  kit.fakePluginkit("fatal error\n", 1);
  EXPECT_TRUE(ScreensaverManager().listAvailableScreensavers().empty());
}

} // namespace
