// Store files written by someone else: the reader refuses what it cannot hold and says which file.
#include "KitTestSupport.h"
#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "tests/support/HostileXml.h"

#include <gtest/gtest.h>

using namespace noctivar::kit;
using namespace noctivar::kit::testing;

TEST(KitHostileStore, XmlThatHidesItsNestingIsAReadError) {
  TempKit kit;
  const std::string path = (kit.dir / "Index.plist").string();
  for (const auto& e : noctivar::testing::xmlEvasions()) {
    TempKit::writeFile(path, e.bytes);
    try {
      PlistManager::shared().read(path);
      ADD_FAILURE() << "read: " << e.name;
    } catch (const MossplateError& err) {
      // The path, then the reader's reason.
      EXPECT_EQ(err.errorDescription().rfind("Failed to read plist: " + path + ": ", 0), 0u) << e.name;
    }
  }
}
