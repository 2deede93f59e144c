/*
 * Tests a process runner that starts a tool directly from a path and an argument vector. run waits
 * for the tool and gives its combined stdout and stderr, exit status and whether a signal ended
 * it. launch starts a tool in the background and returns at once while the children are still
 * reaped. A tool that cannot be started is reported as ProcessLaunchError.
 */
#include "platform/process/ProcessRunner.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace noctivar::platform;
namespace fs = std::filesystem;

namespace {

class ProcessRunnerTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("noctivar-process-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes a /bin/sh script into the test directory with owner rwx so it can be executed.
  std::string script(const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  fs::path dir;
};

TEST_F(ProcessRunnerTest, ArgumentsArriveUnchangedWithoutAShell) {
  std::string tool = script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  // Each argument is printed in brackets, one per line; getting them back byte for byte, including
  // "$HOME" and the empty one, shows no shell reparsed them.
  auto r = ProcessRunner::run(tool, {"a b", "$HOME", "; rm -rf /", "'q'", ""});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "[a b]\n[$HOME]\n[; rm -rf /]\n['q']\n[]\n");
}

TEST_F(ProcessRunnerTest, OutputAndErrorsShareOnePipe) {
  // stderr goes into the same output in the order written, so "two" sits between "one" and
  // "three".
  std::string tool = script("mixed", "echo one; echo two >&2; echo three; exit 3\n");
  auto r = ProcessRunner::run(tool, {});
  EXPECT_EQ(r.output, "one\ntwo\nthree\n");
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.killedBySignal);
  EXPECT_FALSE(r.succeeded());
}

TEST_F(ProcessRunnerTest, LargeOutputIsReadWhileTheToolRuns) {
  // More than a pipe holds: waiting before reading would deadlock.
  std::string tool = script("big", "i=0; while [ $i -lt 20000 ]; do echo 0123456789; i=$((i+1)); done\n");
  auto r = ProcessRunner::run(tool, {});
  EXPECT_TRUE(r.succeeded());
  // 20000 lines of ten digits plus a newline: 20000 × 11 = 220000 bytes.
  EXPECT_EQ(r.output.size(), 20000u * 11u);
}

TEST_F(ProcessRunnerTest, DeathBySignalIsAFailure) {
  std::string tool = script("killed", "echo before; kill -9 $$\n");
  auto r = ProcessRunner::run(tool, {});
  EXPECT_TRUE(r.killedBySignal);
  // Death by a signal is reported shell style: SIGKILL 9 gives 128 + 9 = 137.
  EXPECT_EQ(r.exitStatus, 128 + SIGKILL);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.output, "before\n");
}

TEST_F(ProcessRunnerTest, MissingOrNonExecutableToolIsALaunchError) {
  try {
    ProcessRunner::run((dir / "missing").string(), {});
    FAIL();
  } catch (const ProcessLaunchError& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  fs::path plain = dir / "plain";
  // A file without execute permission must fail to start just as a missing one does.
  std::ofstream(plain) << "not a program";
  EXPECT_THROW(ProcessRunner::run(plain.string(), {}), ProcessLaunchError);
  EXPECT_THROW(ProcessRunner::launch((dir / "missing").string(), {}), ProcessLaunchError);
}

TEST_F(ProcessRunnerTest, LaunchReturnsAtOnceAndReapsTheChildren) {
  // Each child writes a marker file named after its single argument.
  std::string tool = script("detached", "echo ran > '" + dir.string() + "/marker-'\"$1\"\n");
  for (const char* n : {"1", "2", "3"}) ProcessRunner::launch(tool, {n});
  // The children run on their own; wait for their marks, then for the reaper: no child is left,
  // neither running nor a zombie.
  ASSERT_TRUE(noctivar::testing::waitUntil([&] {
    return fs::exists(dir / "marker-1") && fs::exists(dir / "marker-2") && fs::exists(dir / "marker-3");
  }));
  // Scans /proc for any process whose parent is this test; a zombie still has a stat entry, so an
  // unreaped child counts.
  auto childLeft = [] {
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The command name in stat may hold spaces or parentheses, so parsing starts after the last
      // ')'. The state letter is at close + 2, and the parent pid starts at close + 4.
      auto close = line.rfind(')');
      if (close == std::string::npos || close + 4 >= line.size()) continue;
      if (std::atoi(line.c_str() + close + 4) == ::getpid()) return true;
    }
    return false;
  };
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return !childLeft(); }));
}

} // namespace
