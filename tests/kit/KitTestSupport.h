// A temporary home and system root for the kit, fake tools in it, and no real waits.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <memory>
#include <string>
#include <unistd.h>

#include "kit/KitEnvironment.h"
#include "tests/support/WaitUntil.h"

namespace noctivar::kit::testing {

class TempKit {
public:
  explicit TempKit(SystemVersion version = {15, 0, 0}) {
    static int counter = 0;
    dir = std::filesystem::temp_directory_path() /
          ("noctivar-kit-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    home = dir / "home";
    root = dir / "root";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(root / "usr/bin");
    KitEnvironment env;
    env.home = home;
    env.systemRoot = root;
    env.systemVersion = version;
    env.pluginkitPath = (root / "usr/bin/pluginkit").string();
    env.killallPath = (root / "usr/bin/killall").string();
    env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
    // Does not wait; with a fake agent installed it waits for the agent's run that the kit just
    // started, so what the kit reads next is what the agent left.
    env.sleep = [this](std::chrono::nanoseconds d) {
      slept += d;
      ++sleeps;
      if (agentInstalled) waitForAgentRuns(sleeps);
    };
    env.hostID = "TESTHOST";
    env.useSystemScreens(false);
    scope = std::make_unique<ScopedKitEnvironment>(env);
  }
  ~TempKit() {
    scope.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A fake pluginkit: records its arguments one per line, prints `output`, exits with `status`.
  void fakePluginkit(const std::string& output, int status) {
    std::ofstream(dir / "pk-output") << output;
    writeScript(root / "usr/bin/pluginkit",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "pk-args").string() + "'\n" +
                    "cat '" + (dir / "pk-output").string() + "'\nexit " + std::to_string(status) + "\n");
  }
  std::string pluginkitArguments() const {
    std::ifstream in(dir / "pk-args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool pluginkitRan() const { return std::filesystem::exists(dir / "pk-args"); }

  // A fake wallpaper agent behind the killall path: records its arguments, runs `body` (shell), then
  // counts the run. `status` is its exit status.
  void fakeAgent(const std::string& body, int status = 0) {
    agentInstalled = true;
    writeScript(root / "usr/bin/killall", "printf '%s\\n' \"$*\" >> '" + (dir / "agent-args").string() + "'\n" + body +
                                              "\necho done >> '" + (dir / "agent-runs").string() + "'\nexit " +
                                              std::to_string(status) + "\n");
  }
  // An agent that, on its first run only, replaces the file at `store` by `bytes`.
  void fakeAgentRewritingOnce(const std::string& store, const std::string& bytes) {
    writeFile(dir / "agent-store", bytes);
    fakeAgent("if [ ! -e '" + (dir / "agent-rewrote").string() + "' ]; then cp '" + (dir / "agent-store").string() +
              "' '" + store + "'; touch '" + (dir / "agent-rewrote").string() + "'; fi");
  }
  int agentRuns() const { return countLines(dir / "agent-runs"); }
  std::string agentArguments() const { return readFile(dir / "agent-args"); }
  // Waits for an event (the agent's n-th finished run), never for time to pass.
  void waitForAgentRuns(int n) const {
    if (!noctivar::testing::waitUntil([&] { return agentRuns() >= n; }))
      throw std::runtime_error("fake agent did not run");
  }

  // A rollback restarts the agent once more without waiting: wait for that run here, so that the
  // next write's wait is for its own run.
  void settleAfterRollback() {
    waitForAgentRuns(++sleeps);
  }

  // The file as XML, through libplist's own command-line tool: an independent reader.
  static std::string plistAsXml(const std::filesystem::path& p) {
    std::string out;
    std::string command = "plistutil -i '" + p.string() + "' -f xml 2>&1";
    if (FILE* f = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  }

  static int countLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  static void writeScript(const std::filesystem::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir, home, root;
  std::chrono::nanoseconds slept{0};
  int sleeps = 0;
  bool agentInstalled = false;

private:
  std::unique_ptr<ScopedKitEnvironment> scope;
};

} // namespace noctivar::kit::testing
