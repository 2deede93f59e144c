// Measures how long a well-behaved client waits while 64 hostile processes hold the extension's
// connection slots. Each run starts a real noctivar-extension, fills its slots from separate
// processes, then times one request of a new client (connect to reply).
//
//   slot_siege [--runs N] [MODE...]
//
// Modes (what each of the 64 does): spoke-once (one request, then silent), never-speak (connects,
// sends nothing), hosts-window (acquires a window on a display of its own, then silent; 8 renderers
// at most), same-display (each acquires another window on display 1), same-wid (each acquires the
// same window id), reconnect (spoke-once, and comes back whenever it is closed), flood (requests
// without pause, and comes back whenever it is closed). Default: all but flood.
//
// Prints one line per run and the median per mode. Not part of the suite.
#include "RenderServerStub.h"
#include "LogLines.h"
#include "ToolStart.h"
#include "tests/support/AgentWire.h"

#include "extension/framework/FrameworkContract.h"
#include "platform/ipc/XPCConnection.h"
#include "platform/objc/ClassRegistry.h"
#include "platform/objc/Values.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <poll.h>
#include <unistd.h>

extern char** environ;

using namespace noctivar::platform;
using namespace std::chrono_literals;
namespace framework = noctivar::extension::framework;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kHostile = 64;

objc::Id idObject(const std::string& uuid) { return noctivar::testing::wallpaperID(uuid); }
objc::Id creation(int64_t display) { return noctivar::testing::windowRequest(64, 36, 1, display); }

std::string uuid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "5107A0B0-0000-4000-8000-%012d", i);
  return text;
}

std::shared_ptr<ipc::XPCConnection> connectTo(const std::string& socket) {
  auto c = ipc::XPCConnection::connect(socket);
  c->setRemoteObjectInterface(noctivar::testing::agentInterface());
  c->resume();
  return c;
}

// Peers that come back as soon as they are closed: "reconnect" speaks once each time and goes
// quiet, "flood" sends requests without pause.
[[noreturn]] void persist(bool flood, int index, const std::string& socket) {
  bool reported = false;
  for (;;) {
    try {
      auto c = connectTo(socket);
      do {
        c->call("canSkipShuffledContentWithId:reply:", {idObject(uuid(index))}, 20s);
        if (!reported) {
          char verdict = 'y';
          [[maybe_unused]] auto n = ::write(1, &verdict, 1);
          reported = true;
        }
        if (!flood)
          while (c->isValid()) std::this_thread::sleep_for(5ms);
      } while (c->isValid());
    } catch (const std::exception&) {
      std::this_thread::sleep_for(5ms);
    }
  }
}

// A hostile peer: does what its mode says, reports on stdout, then stays silent until killed.
int peer(const std::string& mode, int index, const std::string& socket) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (mode == "reconnect" || mode == "flood") persist(mode == "flood", index, socket);
  std::shared_ptr<ipc::XPCConnection> c;
  int raw = -1;
  char verdict = 'y';
  try {
    if (mode == "never-speak") {
      // Connects and sends nothing at all, not even the bus handshake.
      raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
      if (::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) verdict = 'n';
    } else {
      c = connectTo(socket);
      ipc::XPCResult r;
      if (mode == "spoke-once") r = c->call("canSkipShuffledContentWithId:reply:", {idObject(uuid(index))}, 20s);
      else if (mode == "hosts-window") r = c->call("acquireWithId:request:reply:", {idObject(uuid(index)), creation(index + 1)}, 20s);
      else if (mode == "same-display") r = c->call("acquireWithId:request:reply:", {idObject(uuid(index)), creation(1)}, 20s);
      else if (mode == "same-wid") r = c->call("acquireWithId:request:reply:", {idObject(uuid(0)), creation(index + 1)}, 20s);
      if (r.error) verdict = 'n';
      else if (mode != "spoke-once" && (r.arguments.empty() || !r.arguments[0])) verdict = 'r'; // acquire refused
    }
  } catch (const std::exception&) {
    verdict = 'n';
  }
  [[maybe_unused]] auto n = ::write(1, &verdict, 1);
  for (;;) ::pause();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out, const std::string& errPath) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (!errPath.empty()) posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Run {
  bool served = false;
  double ms = 0;
  int ready = 0, refusedAcquire = 0;
  bool extensionAlive = false;
  std::string note;
};

Run siege(const std::string& mode, const std::filesystem::path& dir, const std::string& self) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "shared");
  teststub::RenderServerStub server((dir / "render").string());
  const std::string socket = (dir / "extension.sock").string();
  std::vector<std::string> env = noctivar::testing::extensionEnvironment(dir, socket, server.path());
  // The peers run this program, as the one that starts the extension: a host named elsewhere (a
  // program none of them runs) is known from the start, and they are ordinary peers as in the field.
  // A name that is no program would leave no host known, and every peer's windows the host's.
  env.push_back("NOCTIVAR_HOST_PROGRAM=/usr/bin/true");
  pid_t extension = spawn({EXTENSION_PATH}, env, -1, (dir / "extension.log").string());
  Run run;
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return run;
  std::vector<pid_t> peers;
  for (int i = 0; i < kHostile; ++i)
    peers.push_back(spawn({self, "--peer", mode, std::to_string(i), socket}, env, pipe[1], ""));
  ::close(pipe[1]);
  // Every peer reports once it has done its part.
  const auto deadline = Clock::now() + 60s;
  while (run.ready < kHostile && Clock::now() < deadline) {
    pollfd p{pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char verdicts[kHostile];
    ssize_t n = ::read(pipe[0], verdicts, sizeof verdicts);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      ++run.ready;
      if (verdicts[i] == 'r') ++run.refusedAcquire;
    }
  }
  ::close(pipe[0]);
  std::this_thread::sleep_for(300ms); // the last peers' connections are accepted

  // The well-behaved client: connect, one request, its reply.
  const auto asked = Clock::now();
  try {
    auto client = connectTo(socket);
    ipc::XPCResult r = client->call("canSkipShuffledContentWithId:reply:", {idObject(uuid(1000))}, 10s);
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    run.served = !r.error;
    if (r.error) run.note = *r.error;
  } catch (const std::exception& e) {
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    run.note = e.what();
  }
  run.extensionAlive = ::waitpid(extension, nullptr, WNOHANG) == 0;
  for (pid_t p : peers) ::kill(p, SIGKILL);
  for (pid_t p : peers) ::waitpid(p, nullptr, 0);
  if (run.extensionAlive) {
    ::kill(extension, SIGKILL);
    ::waitpid(extension, nullptr, 0);
  }
  const std::string log = (dir / "extension.log").string();
  const long evicted = noctivar::tools::linesWith(log, "to make room for a new one"), refused = noctivar::tools::linesWith(log, "refused a connection");
  run.note += (run.note.empty() ? "" : "; ") + std::to_string(evicted) + " evicted, " + std::to_string(refused) + " refused";
  return run;
}

} // namespace

int main(int argc, char** argv) {
  if (!noctivar::tools::startTool()) return 1;
  if (argc == 5 && std::string(argv[1]) == "--peer") return peer(argv[2], std::atoi(argv[3]), argv[4]);
  int runs = 5;
  std::vector<std::string> modes;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else modes.push_back(argv[i]);
  }
  if (modes.empty()) modes = {"spoke-once", "never-speak", "hosts-window", "same-display", "same-wid"};
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const auto dir = std::filesystem::temp_directory_path() / ("slot-siege-" + std::to_string(::getpid()));
  int failures = 0;
  for (const auto& mode : modes) {
    std::vector<double> times;
    int served = 0;
    for (int r = 0; r < runs; ++r) {
      Run run = siege(mode, dir, self);
      std::printf("%-13s run %d: %s in %7.1f ms  (peers ready %d, acquires refused %d, extension %s; %s)\n", mode.c_str(),
                  r + 1, run.served ? "served" : "NOT served", run.ms, run.ready, run.refusedAcquire,
                  run.extensionAlive ? "alive" : "gone", run.note.c_str());
      std::fflush(stdout);
      times.push_back(run.served ? run.ms : 1e9);
      served += run.served;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-13s median %.1f ms, served %d/%d\n", mode.c_str(), times[times.size() / 2], served, runs);
    if (served < runs || times[times.size() / 2] > 2000) ++failures;
  }
  std::filesystem::remove_all(dir);
  return failures ? 1 : 0;
}
