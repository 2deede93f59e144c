// The model's thumbnails from the real off-screen renderer on its pool of low-priority workers.
#include "app/LibraryModel.h"
#include "app/ManualScheduler.h"
#include "engine/MetalSupport.h"
#include "engine/SceneRegistry.h"
#include "engine/gpu/Gpu.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/FakeKit.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "scenes/Catalogue.h"

#include <gtest/gtest.h>

using namespace noctivar;
namespace nt = noctivar::testing;

TEST(LibraryModelGl, RendersAThumbnailOfEverySceneOffTheMainThread) {
  nt::TempDir tmp("noctivar-model-gl");
  app::ManualScheduler scheduler;
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer(center, [&] { return tmp.path(); });
  app::ScreensaverInstaller installer(nt::fakeKitFactory(std::make_shared<nt::FakeKitState>()), [](auto) { return true; });
  auto catalogue = noctivar::scenes::catalogue();
  auto* device = engine::MetalSupport::device();
  ASSERT_NE(device, nullptr);
  const int64_t programsBefore = device->programsAlive();
  app::LibraryModel model({scheduler, writer, installer, catalogue});
  while (model.thumbnails().size() < catalogue.size())
    ASSERT_TRUE(scheduler.waitAndRunReady(120)) << model.thumbnails().size() << " of " << catalogue.size();
  for (const auto& type : catalogue) {
    auto image = model.thumbnail(type.descriptor().id);
    ASSERT_TRUE(image) << type.descriptor().id;
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 360);
    // Not a blank frame: some pixel differs from the first.
    bool varied = false;
    for (size_t i = 4; i < image->bytes.size() && !varied; i += 4)
      varied = image->bytes[i] != image->bytes[0] || image->bytes[i + 1] != image->bytes[1] ||
               image->bytes[i + 2] != image->bytes[2];
    EXPECT_TRUE(varied) << type.descriptor().id;
  }
  // Once their renders are over the workers let go of their contexts, with every program they
  // linked: the app lives on long after its thumbnails.
  EXPECT_TRUE(nt::waitUntil([&] { return device->programsAlive() <= programsBefore; }))
      << device->programsAlive() << " programs alive, " << programsBefore << " before";
}
