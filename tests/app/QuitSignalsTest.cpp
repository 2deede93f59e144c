// A quit request from the session reaches the main thread as an orderly quit, and the model's
// pending save is written on that path. Its own executable: it blocks the signals process-wide.
#include "app/LibraryModel.h"
#include "app/ManualScheduler.h"
#include "app/QuitSignals.h"
#include "engine/SharedStore.h"
#include "platform/fs/AtomicFile.h"
#include "tests/support/FakeCatalogue.h"
#include "tests/support/FakeKit.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace noctivar;
namespace nt = noctivar::testing;

TEST(QuitSignals, ASigtermQuitsOnTheMainThreadAndThePendingSaveIsWritten) {
  nt::TempDir tmp("noctivar-quit");
  app::ManualScheduler scheduler;
  nt::RecordingNotificationCenter center;
  app::SettingsWriter writer(center, [&] { return tmp.path(); });
  app::ScreensaverInstaller installer(nt::fakeKitFactory(std::make_shared<nt::FakeKitState>()), [](auto) { return true; });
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

// A run removes what an earlier run left beside its own output, and nothing another process is
// still writing or that is not its own.
TEST(ModeSignals, OnlyStaleTemporaryFilesOfTheOutputAreRemoved) {
  nt::TempDir tmp("noctivar-stale");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    std::string name;
    bool aged, removed;
  } cases[] = {
      {".v.mp4.tmp-" + std::to_string(gone) + "-Ab12Cd", false, true}, // its process is gone
      {".v.mp4.tmp-" + std::to_string(::getpid()) + "-Ab12Cd", true, false}, // still being written
      {".v.mp4.tmp-1-Ab12Cd", true, false},                                 // another user's live process
      {".v.mp4.tmp-Xy12Zw", true, true},                                    // an atomic write's, left for hours
      {".v.mp4.tmp-Qw12Er", false, false},                                  // an atomic write's, just now
      {".other.mp4.tmp-Xy12Zw", true, false},                               // another output's
      {".v.mp4.tmp-notours", true, false},                                  // not the pattern
      {"v.mp4.tmp-Xy12Zw", true, false},
  };
  for (const auto& c : cases) {
    tmp.write(c.name, "partial");
    if (c.aged) std::filesystem::last_write_time(tmp / c.name, old);
  }
  EXPECT_EQ(app::ModeSignals::removeStaleTemporaries(tmp / "v.mp4"), 2);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(tmp / c.name), !c.removed) << c.name;
}

// An output whose name leaves no room for ".NAME.tmp-PID-XXXXXX" gets a short temporary name, and
// the next run finds what a run that ended early left under it.
TEST(ModeSignals, ALongNameGetsAShortTemporaryNameThatIsFoundAgain) {
  nt::TempDir tmp("noctivar-stale-long");
  const auto target = tmp / std::string(255, 'v');
  std::string pattern = app::ModeSignals::temporaryPattern(target);
  const int fd = ::mkstemp(pattern.data());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ::close(fd);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string left = platform::temporaryStem(target) + ".tmp-" + std::to_string(gone) + "-Ab12Cd";
  tmp.write(left, "partial");
  EXPECT_EQ(app::ModeSignals::removeStaleTemporaries(target), 1);
  EXPECT_FALSE(std::filesystem::exists(tmp / left));
  EXPECT_TRUE(std::filesystem::exists(pattern)) << "this run's own";
}

// A signal that arrives while a file is written waits until the file is whole.
TEST(ModeSignals, AQuitWaitsForTheWriteInProgress) {
  bool ended = false;
  struct sigaction action {}, previous {};
  static volatile std::sig_atomic_t got = 0;
  action.sa_handler = [](int) { got = 1; };
  ::sigaction(SIGUSR1, &action, &previous);
  {
    app::ModeSignals::DeferQuit whileWriting;
    ::raise(SIGUSR1);
    ended = got == 1;
  }
  EXPECT_FALSE(ended) << "delivered during the write";
  EXPECT_EQ(got, 1) << "delivered after it";
  ::sigaction(SIGUSR1, &previous, nullptr);
}
