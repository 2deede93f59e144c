// Measures what a window resized past the extension's surface limit costs: starts a real
// noctivar-extension, acquires a small window, updates it to 5000x5000 points at scale 2, and
// prints the reply and the extension's resident memory before and for 20 s after the update.
//
//   surface_cap [--seconds N]
//
// Not part of the suite; build it in a Release folder to measure the release extension.
#include "RenderServerStub.h"
#include "ToolStart.h"
#include "tests/support/AgentWire.h"

#include "platform/ipc/XPCConnection.h"
#include "platform/objc/Values.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace noctivar::platform;
using namespace std::chrono_literals;

namespace {

using noctivar::testing::agentInterface;
using noctivar::testing::windowRequest;

// Reads the process's resident set from the "VmRSS:" line of /proc/<pid>/status; std::stol skips
// the padding and stops at the unit, so "VmRSS:   123456 kB" gives 123456. It returns -1 if no
// such line is read, for example once the process is gone.
long residentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A transport error wins. Otherwise the reply argument at errorIndex is read as an error value,
// and an index past the end counts as accepted. The acquire calls below pass 1 and the update
// calls pass 0.
std::string outcome(const ipc::XPCResult& r, std::size_t errorIndex) {
  if (r.error) return "transport error: " + *r.error;
  const auto* e = errorIndex < r.arguments.size() ? objc::errorValue(r.arguments[errorIndex].get()) : nullptr;
  return e ? "error " + std::to_string(e->code) + " \"" + e->localizedDescription() + "\"" : "accepted";
}

} // namespace

int main(int argc, char** argv) {
  if (!noctivar::tools::startTool()) return 1;
  int seconds = 20;
  // Only the exact form "--seconds N" is taken. A non-numeric N gives 0 from atoi, so no samples
  // are taken and the peak stays 0.
  if (argc == 3 && std::string(argv[1]) == "--seconds") seconds = std::atoi(argv[2]);
  const auto dir = std::filesystem::temp_directory_path() / ("surface-cap-" + std::to_string(::getpid()));
  // Clearing the per-process directory first keeps a leftover socket from looking like a ready
  // extension.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "shared");
  teststub::RenderServerStub server((dir / "render").string());
  const std::string socket = (dir / "extension.sock").string();
  std::vector<std::string> env = noctivar::testing::extensionEnvironment(dir, socket, server.path());
  std::vector<char*> argvExt{const_cast<char*>(EXTENSION_PATH), nullptr}, envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string logPath = (dir / "extension.log").string();
  // The extension's stderr is appended to extension.log in the run directory.
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t extension = -1;
  if (posix_spawn(&extension, EXTENSION_PATH, &actions, nullptr, argvExt.data(), envp.data()) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  // Waits at most 500 × 10 ms = 5 s for the socket to appear, then goes on whether or not it
  // exists.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);

  auto client = ipc::XPCConnection::connect(socket);
  client->setRemoteObjectInterface(agentInterface());
  client->resume();
  const auto id = noctivar::testing::wallpaperID("5C0FACE0-0000-4000-8000-000000000001");
  // The oversized acquire goes to display 2, so it does not touch the window on display 1 that the
  // later updates use.
  std::printf("acquire 5000x5000@2: %s\n",
              outcome(client->call("acquireWithId:request:reply:",
                                   {noctivar::testing::wallpaperID("5C0FACE0-0000-4000-8000-000000000002"),
                                    windowRequest(5000, 5000, 2, 2)}, 20s), 1).c_str());
  std::printf("acquire 64x36@1: %s\n",
              outcome(client->call("acquireWithId:request:reply:", {id, windowRequest(64, 36, 1, 1)}, 20s), 1).c_str());
  // The pause lets memory settle before the baseline reading.
  std::this_thread::sleep_for(3s);
  std::printf("resident before the update: %.0f MB\n", residentKB(extension) / 1024.0);
  std::printf("update to 5000x5000@2: %s\n",
              outcome(client->call("updateWithId:request:reply:", {id, windowRequest(5000, 5000, 2, 1)}, 20s), 0).c_str());
  long peak = 0, last = 0;
  // Takes one sample every 500 ms, seconds × 2 samples in all. Because peak starts at 0, readings
  // of -1 from a vanished process never raise it.
  for (int i = 0; i < seconds * 2; ++i) {
    std::this_thread::sleep_for(500ms);
    last = residentKB(extension);
    peak = std::max(peak, last);
  }
  std::printf("resident %d s after the update: %.0f MB (peak %.0f MB)\n", seconds, last / 1024.0, peak / 1024.0);
  // Shrinking to an ordinary size afterwards shows whether the extension still answers normally.
  std::printf("update to 1280x720@2: %s\n",
              outcome(client->call("updateWithId:request:reply:", {id, windowRequest(1280, 720, 2, 1)}, 20s), 0).c_str());
  // The connection is dropped before the extension is killed.
  client.reset();
  ::kill(extension, SIGKILL);
  ::waitpid(extension, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
