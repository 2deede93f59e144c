// The app binary's reel mode stopped as a desktop stops a process: no partial file is left, and the
// exit status says which signal ended it.
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename());
  return found;
}

} // namespace

TEST(ReelProcess, AQuitSignalRemovesThePartialFileAndExitsWith128PlusTheSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    noctivar::testing::TempDir tmp("noctivar-reel-signal");
    const std::string output = (tmp / "reel.mp4").string();
    // An hour of one scene: far longer than the test waits.
    std::vector<std::string> args{NOCTIVAR_APP, "--render-video", output, "--only", "pipes", "--size", "64x36",
                                  "--seconds", "3600", "--fps", "10"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until frames are going into the temporary file.
    const bool recording = noctivar::testing::waitUntil([&] {
      for (const auto& name : entries(tmp.path())) {
        std::error_code ec;
        if (name.string().starts_with(".reel.mp4.tmp-") && fs::file_size(tmp / name, ec) > 0 && !ec) return true;
      }
      return false;
    });
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(recording) << "no temporary file appeared";
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal << ": ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_TRUE(entries(tmp.path()).empty()) << "signal " << signal << ": " << ::testing::PrintToString(entries(tmp.path()));
  }
}
