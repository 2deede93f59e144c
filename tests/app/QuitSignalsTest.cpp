// A quit request from the session reaches the main thread as an orderly quit, and the model's
// pending save is written on that path. Its own executable: it blocks the signals process-wide.
#include "app/LibraryModel.h"
#include "app/ManualScheduler.h"
#include "app/QuitSignals.h"
#include "engine/SharedStore.h"
#include "tests/support/FakeCatalogue.h"
#include "tests/support/FakeKit.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace noctivar;
namespace nt = noctivar::testing;

TEST(QuitSignals, ASigtermQuitsOnTheMainThreadAndThePendingSaveIsWritten) {
  nt::TempDir tmp("noctivar-quit");
  app::ManualScheduler scheduler;
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer(center, [&] { return tmp.path(); });
  app::ScreensaverInstaller installer(nt::fakeKitFactory(std::make_shared<nt::FakeKitState>()), [](auto) {});
  auto model = std::make_unique<app::LibraryModel>(app::LibraryModel::Services{
      scheduler, writer, installer, nt::fakeCatalogue(), [](const engine::SceneType&) { return std::nullopt; },
      [](std::function<void()> job) { job(); }});
  int quits = 0;
  app::QuitSignals::install(scheduler, [&] {
    ++quits;
    model.reset(); // the app's quit path ends the model
  });
  model->editSettings([](engine::AppSettings& s) { s.frameRateCap = 24; });
  model->scheduleSave();

  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(scheduler.waitAndRunReady(10));
  EXPECT_EQ(quits, 1);
  auto stored = engine::SharedStore::read<engine::AppSettings>(tmp / "settings.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->frameRateCap, 24);
}
