// The settings writer's notification, seen by another connection on a session bus of the test's own.
#include "app/SettingsWriter.h"
#include "engine/SharedStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Requires.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace noctivar;

TEST(SettingsBus, ASaveIsAnnouncedToAnotherConnectionAfterTheFileIsThere) {
  // A bus of its own: another test posting the same names on a shared bus would be heard here too.
  noctivar::testing::PrivateBus bus;
  NOCTIVAR_REQUIRE_BUS(!bus.address().empty());
  noctivar::testing::TempDir tmp("noctivar-bus");
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> heard;
  std::optional<engine::AppSettings> seen;
  // Declared after what its handlers touch, so that it ends (running what is queued) before them.
  platform::DispatchQueue queue("com.noctivar.test.settings-bus");
  platform::DbusNotificationCenter appSide(bus.address()), extensionSide(bus.address());

  auto listen = [&](const char* name) {
    int token = 0;
    ASSERT_EQ(extensionSide.observe(name, queue,
                                    [&, name] {
                                      std::lock_guard g(m);
                                      heard.push_back(name);
                                      if (!seen) seen = engine::SharedStore::read<engine::AppSettings>(tmp / "settings.json");
                                      cv.notify_all();
                                    },
                                    token),
              0);
  };
  listen(app::settingsChangedNotification);
  listen(app::nextSceneNotification);

  app::SettingsWriter writer(appSide, [&] { return tmp.path(); });
  engine::AppSettings settings;
  settings.selectedSceneID = "snake";
  writer.save(settings);
  writer.post(app::nextSceneNotification);

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, noctivar::testing::defaultWaitBudget, [&] { return heard.size() >= 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"com.noctivar.settings-changed", "com.noctivar.next-scene"}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->selectedSceneID, "snake");
}
