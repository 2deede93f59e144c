// The floors hold in the repository, and the check catches a forbidden include.
#include "Layering.h"

#include "../support/TempDir.h"

#include <gtest/gtest.h>

using namespace noctivar::layering;

namespace {
// Builds the failure message, one "file:line includes path" line per violation, so a broken floor
// names every offending include.
std::string describe(const std::vector<Violation>& found) {
  std::string out;
  for (const auto& v : found) out += "  " + v.file + ":" + std::to_string(v.line) + " includes " + v.included + "\n";
  return out;
}
} // namespace

// Scans the real source tree whose location the build passes in as NOCTIVAR_SOURCE_DIR.
TEST(Layering, TheRepositoryKeepsItsFloors) {
  auto found = violations(NOCTIVAR_SOURCE_DIR);
  EXPECT_TRUE(found.empty()) << "forbidden includes:\n" << describe(found);
}

TEST(Layering, RulesBetweenFolders) {
  struct Case {
    const char* file;
    const char* included;
    bool allowed;
  };
  // For example, engine/gpu/Device.cpp may include platform/log but not engine/Scene.h, because
  // the more specific engine/gpu/ rule replaces engine/. Includes without a slash, or outside our
  // top folders (nlohmann/json.hpp), are always allowed.
  const Case cases[] = {
      {"platform/ipc/XPCConnection.cpp", "platform/log/Log.h", true},
      {"platform/ipc/XPCConnection.cpp", "engine/Scene.h", false},
      {"platform/log/Log.cpp", "platform/fs/AtomicFile.h", false},
      {"engine/gpu/Device.cpp", "platform/log/Log.h", true},
      {"engine/gpu/Device.cpp", "engine/Scene.h", false},
      {"engine/gfx2d/Painter.h", "engine/gpu/Gpu.h", false},
      {"engine/SharedStore.cpp", "platform/fs/AtomicFile.h", true},
      {"engine/SceneRegistry.cpp", "scenes/Catalogue.h", false},
      {"engine/Scene.h", "kit/Kit.h", false},
      {"scenes/pipes/PipesScene.cpp", "engine/gpu/Gpu.h", true},
      {"scenes/pipes/PipesScene.cpp", "platform/values/Geometry.h", true},
      {"scenes/pipes/PipesScene.cpp", "platform/ipc/XPCConnection.h", false},
      {"scenes/pipes/PipesScene.cpp", "kit/models/Screen.h", false},
      {"kit/Kit.cpp", "engine/Scene.h", false},
      {"extension/rendering/WindowRenderer.h", "extension/host/HostController.h", false},
      {"extension/host/HostController.cpp", "extension/rendering/WindowRendering.h", true},
      {"extension/host/HostController.cpp", "scenes/Catalogue.h", false},
      {"extension/service/SystemEnvironment.cpp", "scenes/Catalogue.h", true},
      {"app/main.cpp", "extension/host/HostController.h", false},
      {"app/main.cpp", "kit/Kit.h", true},
      {"engine/Scene.h", "GlContext.h", true},
      {"engine/Scene.h", "nlohmann/json.hpp", true},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.file, c.included), c.allowed) << c.file << " -> " << c.included;
}

// Centre.cpp's third line has extra spaces around # and include and must still be caught. The
// angle-bracket include is ignored, and tests/ is not scanned, so its include of app/ goes
// unreported.
TEST(Layering, AForbiddenIncludeInATreeIsReportedWithItsLine) {
  noctivar::testing::TempDir root("layering");
  std::filesystem::create_directories(root / "platform/notify");
  std::filesystem::create_directories(root / "engine");
  std::filesystem::create_directories(root / "tests/engine");
  root.write("platform/notify/Centre.cpp", "#include \"platform/notify/Centre.h\"\n#include <vector>\n"
                                           "  #  include \"engine/Log.h\"\n");
  root.write("engine/Registry.cpp", "#include \"engine/Scene.h\"\n#include \"scenes/Catalogue.h\"\n");
  root.write("tests/engine/Anything.cpp", "#include \"app/Whatever.h\"\n");
  // Results follow the scan order of the top folders, so the platform violation comes before the
  // engine one.
  EXPECT_EQ(violations(root.path()), (std::vector<Violation>{{"platform/notify/Centre.cpp", 3, "engine/Log.h"},
                                                            {"engine/Registry.cpp", 2, "scenes/Catalogue.h"}}));
}
