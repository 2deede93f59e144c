// The app binary's reel mode stopped as a desktop stops a process: no partial file is left, and the
// exit status says which signal ended it.
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  std::sort(found.begin(), found.end());
  return found;
}

} // namespace

TEST(ReelProcess, AQuitSignalRemovesThePartialFileAndExitsWith128PlusTheSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGXCPU, SIGALRM}) {
    noctivar::testing::TempDir tmp("noctivar-reel-signal");
    const std::string output = (tmp / "reel.mp4").string(), poster = (tmp / "p.jpg").string();
    // The poster of an unfinished reel is unfinished too: none is written, and an older one stays.
    { std::ofstream(poster) << "an older poster"; }
    // An hour of one scene: far longer than the test waits.
    std::vector<std::string> args{NOCTIVAR_APP, "--render-video", output, "--only", "pipes", "--size", "64x36",
                                  "--seconds", "3600", "--fps", "10", "--poster", poster};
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

    // Wait until the temporary file is there; for Ctrl-C, until frames are in it (beyond the
    // container's header), the first one, the poster's, long done.
    const std::uintmax_t written = signal == SIGINT ? 4096 : 0;
    const bool recording = noctivar::testing::waitUntil([&] {
      for (const auto& name : entries(tmp.path())) {
        std::error_code ec;
        if (name.string().starts_with(".reel.mp4.tmp-") && fs::file_size(tmp / name, ec) > written && !ec) return true;
      }
      return false;
    });
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(recording) << "no temporary file appeared";
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal << ": ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"p.jpg"}) << "signal " << signal;
    std::ifstream kept(poster);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older poster") << "signal " << signal;
  }
}

namespace {

struct Ran {
  int status = -1;
  std::string out;
};

// Runs the app in `cwd`; `prepare` runs in the child first (limits, descriptors).
Ran runIn(const fs::path& cwd, std::vector<std::string> args, const std::function<void()>& prepare) {
  args.insert(args.begin(), NOCTIVAR_APP);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    prepare();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Ran r;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return r;
}

} // namespace

// A reader that goes away (`| head -1`) does not stop the modes halfway: every file is written and
// no temporary file is left, and the run fails, since its report was not delivered.
TEST(ReelProcess, AClosedOutputPipeDoesNotStopTheModes) {
  noctivar::testing::TempDir tmp("noctivar-epipe");
  // Standard output and error are both a pipe whose reader is already gone.
  auto closedPipe = [] {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(126);
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  };
  Ran r = runIn(tmp.path(), {"--render-thumbnails", "out", "--only", "snake,pipes", "--size", "32x18"}, closedPipe);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(tmp / "out").size(), 2u) << ::testing::PrintToString(entries(tmp / "out"));
  r = runIn(tmp.path(), {"--render-video", "v.mp4", "--only", "snake", "--size", "32x18", "--seconds", "0.3", "--fps", "10"},
            closedPipe);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(tmp.path()), (std::vector<fs::path>{"out", "v.mp4"}));
}

// Past the file-size limit (`ulimit -f`) the write fails with its reason, and nothing is left.
TEST(ReelProcess, TheFileSizeLimitFailsTheWriteWithALine) {
  noctivar::testing::TempDir tmp("noctivar-efbig");
  auto limited = [] {
    struct rlimit limit {2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  Ran r = runIn(tmp.path(), {"--render-video", "v.mp4", "--only", "pipes", "--size", "320x180", "--seconds", "1", "--fps", "10"},
                limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("✘ v.mp4: ") && r.out.find("File too large") != std::string::npos) << r.out;
  EXPECT_TRUE(entries(tmp.path()).empty()) << ::testing::PrintToString(entries(tmp.path()));
}

// What an earlier run left beside its outputs is removed by the next run, when no process writes it.
TEST(ReelProcess, TheNextRunRemovesStaleTemporaryFilesOfItsOutputs) {
  noctivar::testing::TempDir tmp("noctivar-stale-run");
  fs::create_directories(tmp / "out");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".v.mp4.tmp-Xy12Zw", "out/.pipes.png.tmp-Xy12Zw", "out/.snake.png.tmp-Xy12Zw"}) {
    tmp.write(name, "partial");
    fs::last_write_time(tmp / name, old);
  }
  Ran r = runIn(tmp.path(), {"--render-video", "v.mp4", "--only", "pipes", "--size", "32x18", "--seconds", "0.2", "--fps", "10"},
                [] {});
  EXPECT_EQ(r.status, 0) << r.out;
  r = runIn(tmp.path(), {"--render-thumbnails", "out", "--only", "pipes", "--size", "32x18"}, [] {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(entries(tmp.path()), (std::vector<fs::path>{"out", "v.mp4"}));
  auto inOut = entries(tmp / "out");
  std::sort(inOut.begin(), inOut.end());
  EXPECT_EQ(inOut, (std::vector<fs::path>{".snake.png.tmp-Xy12Zw", "pipes.png"})) << "only the outputs it writes";
}
