// What hostile peers cost the real extension: starts noctivar-extension, hosts one window as a
// stand-in agent (so that the extension does not exit for idle when the peers leave), lets peers
// of one kind loose on its socket, and reports the extension's peak and later resident memory, its
// open descriptors before, during and after, its CPU while idle before and after, and whether an
// honest client is still served. Not part of the suite: a measurement, run under a D-Bus session
// (dbus-run-session).
//
//   hostile_messages KIND [COUNT] [MB] [--nofile N]
//
//   selector [4] [120]  COUNT peers each send one request whose selector is MB megabytes
//   smuggle  [4] [120]  COUNT peers each send a BEGIN that sd-bus refuses (the four kinds in turn),
//                       then a message of MB megabytes hidden behind it, made of 4 MB blocks that
//                       each begin with a header of their own
//   undeclared [4] [D]  COUNT peers each send one request with 253 descriptors attached, declaring
//                       none (D absent) or D of them
//   trickle  [1]        COUNT peers each send a request's first 15 bytes one at a time, each byte
//                       with 253 descriptors
//   exhaust  [8]        the extension's descriptor limit is lowered to its lowest free descriptor;
//                       COUNT peers connect; CPU while it cannot accept them, then the limit is
//                       restored
//   unread   [500]      one peer sends COUNT snapshot requests for the agent's 640x360 window and
//                       reads none of the replies; the agent then asks for a snapshot itself
//   stall    [60] [4]   COUNT peers each send all but the last byte of an MB-megabyte message, wait
//                       15 s, and leave
//   burst    [24] [150000]  COUNT peers at once each send one request of MB (here: a count of)
//                       small dictionaries, about 3.6 MB at 150,000
//   unreadpeers [20] [3840]  COUNT peers each send 8 snapshot requests for the agent's window,
//                       MB (here: its width) wide at 16:9, and read none of the replies; the agent
//                       asks for a snapshot and a new client is served meanwhile
//   firstpeers [20] [3840]  the same, after one more peer connected and authenticated before the
//                       agent did
//   restart  [20] [3840]  the same, after the agent's connection closed; a new process of this
//                       program (the agent started again) asks for the snapshot
//   idle     [20]       COUNT peers each authenticate and send nothing; the agent asks for a
//                       snapshot (run it with --nofile 64 or 128)
//   stalledheader [62]  COUNT peers each send 15 bytes of a header with 16 descriptors and stop
//                       there (the case runs with --nofile 1024)
//   declared [60]       COUNT peers each send a whole request that declares one descriptor and
//                       brings none
//   snapfd   [1] [1000] COUNT peers each send one request holding MB (here: a count of) snapshot
//                       objects that all name the one 640x360 surface descriptor it carries
//   decodefail [4] [10] COUNT peers each send, for MB (here: seconds) seconds, one request after
//                       another whose argument is of a class that no position allows
//   logflood [4] [10]   COUNT peers each send, for MB (here: seconds) seconds, one request after
//                       another naming an unknown selector of 250 bytes, of 64 shapes in turn
//   forge    [1]        COUNT peers each send, for a second, requests whose unknown selector holds a
//                       line break followed by a log line of the peer's own; the lines that begin
//                       with it are counted
//   orphans  [8] [1280] one peer acquires COUNT windows MB (here: points) wide on displays of their
//                       own and leaves; then the agent acquires a window on another display: its
//                       reply and how long it took, and the extension's CPU before and after
//   squatter [7] [3840] one peer acquires COUNT windows MB (here: points) wide on displays of their
//                       own and stays connected, idle; then the agent acquires a window on another
//                       display, at once and again 20 s later: each reply and how long it took,
//                       the descriptors and resident memory while the peer holds its windows, and
//                       whether the peer's windows still answer its snapshots
//   pipeline [70] [3]   COUNT peers each write MB (here: a count of) requests at once, every one
//                       a 0.95 MB property list of a million one-byte references, and keep
//                       reading until closed or 60 s; an honest client is timed from its connect
//                       to its reply while they are at it
//   expand   [24] [2]   the same requests, MB of them one after the other from each of COUNT peers
//   identifier [40] [4] COUNT peers at once each send one snapshot request whose identifier is a
//                       string of MB megabytes
//   evict_join [70] [44] COUNT slow decoders each send a 0.95 MB property list of a million
//                       one-byte references, again as soon as it is answered, and connect again
//                       as soon as they are closed, so that every seat is taken and newcomers keep
//                       making room; meanwhile MB (here: a count of) honest rounds one after
//                       another each connect, ask for the settings view models and leave: how many
//                       were served and how fast, how many were closed first, and how many
//                       connections the log says were closed to make room (idle, or waiting on a
//                       reply)
//
//   connect_flood [57000] [20] [50] [1]  ordinary peers (8 processes of another program) connect
//                       COUNT times a minute in all for MB (here: seconds) seconds, each authenticating and asking for
//                       something small (with a last argument of 0: sending nothing), and leaving
//                       the third argument's milliseconds later (COUNT 0: 8 peers connect as fast
//                       as the extension takes them, each as soon as its last connect returned, so
//                       that the backlog stays full); meanwhile, twice a second each, a new connection of
//                       this program (the host's, connecting without blocking as an sd-bus client
//                       does: a full backlog refuses it with EAGAIN) and an honest ordinary newcomer
//                       are timed from their connect to their reply
//
//   windows  [8] [28]   the agent hosts COUNT windows in all (its own and COUNT - 1 more, each on a
//                       display of its own), then asks for MB (here: a count of) snapshots of them in
//                       turn: the replies to its acquires, the descriptors open after each, how many
//                       snapshots were pictures of the window's size, whether a new client and a
//                       second connection of the agent's are served, and the render queues' lines
//   ownlines [2] [60]   COUNT ordinary peers each acquire a window, leave and do it again for MB
//                       seconds, on 12 displays in turn, the same for all of them: the lines their
//                       churn leaves in the log, and whether the process's own minute was used up.
//                       With --nofile-at-start 128 the agent first fills its half of the table (7
//                       windows), then asks for one window more 15 times over the span, refused for
//                       want of descriptors with one line of the process's own each: how many of
//                       those are written
//   program_flood [fork|reconnect] [30] [8]  for MB (here: seconds) seconds, 8 programs (or the
//                       fourth argument's; copies of foreign_peer) each start a process per connect (fork), or 32 processes of
//                       one program each connect, ask and connect again as soon as they are answered
//                       or closed (reconnect); meanwhile a newcomer of another program connects and
//                       asks every 0.5 s: how many were served
//   seats    [70]       a second connection of the agent's asks one thing and stays, holding no
//                       window; then COUNT ordinary peers each connect, ask one thing and stay:
//                       whether the agent's connection is still served
//   seventh  [15]       the agent hosts as many windows as its half of the table holds less one (6
//                       at 128 from a plain shell), then acquires and invalidates one more COUNT
//                       times, calm and while 8 ordinary peers connect as fast as they can; then,
//                       during the flood and calm, it is started again 5 times (its connection
//                       closes with the windows shown) and acquires one window: how many were
//                       served, and how many of its windows were ended for room (run it with
//                       --nofile-at-start 128)
//
// --nofile N lowers the extension's descriptor limit to N (as `ulimit -n N` would) once it hosts
// its window; --nofile-at-start N starts it with soft and hard limit N (through prlimit, which
// execs it). --peers-are-host names the peers' program (foreign_peer) in NOCTIVAR_HOST_PROGRAM, as
// when a program many processes run is taken for the host: the hostile peers are then the host,
// and the honest clients connect from this program, as an agent not recognised would. The figures
// are read from /proc. NOCTIVAR_BENCH_EXTENSION names another build's noctivar-extension, to
// compare two builds: alternate them (A B A B) and compare the figures. HOSTILE_KEEP_LOG=PATH keeps
// the extension's log there.
#include "RenderServerStub.h"
#include "LogLines.h"
#include "ToolStart.h"
#include "tests/support/AgentWire.h"
#include "tests/support/ForeignPeer.h"
#include "tests/support/RawWire.h"

#include "platform/ipc/XPCCoder.h"
#include "platform/ipc/XPCConnection.h"
#include "platform/objc/Values.h"
#include "platform/surface/Surface.h"

#include <atomic>
#include <deque>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

using namespace noctivar::platform;
using namespace noctivar::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kWindow = "DE5C7A0B-0000-4000-8000-000000000001";

using noctivar::testing::agentInterface;

// --peers-are-host: the honest clients connect from this program, the peers' program is the host.
bool peersAreHost = false;
int honestSocket(const std::string& path) { return peersAreHost ? connectRaw(path) : connectForeign(path); }

// A field of /proc/PID/status in kB.
long statusKB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Shared memory of the whole system in kB (memfds in flight count here, in no process).
long systemShmemKB() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Shmem:")) return std::atol(line.c_str() + 6);
  return -1;
}

long openDescriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator i("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && i != end; i.increment(ec)) ++n;
  return ec ? -1 : n;
}

// CPU time of a process (or of one of its threads: "PID/task/TID").
// The lowest descriptor number free in the process: a limit there leaves no room for another.
long lowestFreeDescriptor(pid_t pid) {
  std::vector<long> used;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) used.push_back(std::atol(e.path().filename().c_str()));
  std::sort(used.begin(), used.end());
  long free = 0;
  for (long n : used)
    if (n == free) ++free;
  return free;
}

double cpuSeconds(const std::string& process) {
  std::ifstream in("/proc/" + process + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Share of one core the process spends over `span`.
double cpuShare(pid_t pid, std::chrono::milliseconds span) {
  const double before = cpuSeconds(std::to_string(pid));
  std::this_thread::sleep_for(span);
  return (cpuSeconds(std::to_string(pid)) - before) / (static_cast<double>(span.count()) / 1000.0);
}

// The same for each thread; the busiest one's share.
double busiestThreadShare(pid_t pid, std::chrono::milliseconds span) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::pair<std::string, double>> before;
  for (const auto& t : fs::directory_iterator(tasks)) {
    const std::string id = std::to_string(pid) + "/task/" + t.path().filename().string();
    before.emplace_back(id, cpuSeconds(id));
  }
  std::this_thread::sleep_for(span);
  double most = 0;
  for (const auto& [id, seconds] : before) most = std::max(most, cpuSeconds(id) - seconds);
  return most / (static_cast<double>(span.count()) / 1000.0);
}

std::string outcome(const ipc::XPCResult& r) {
  if (r.error) return "no: " + *r.error;
  const auto* e = r.arguments.size() > 1 ? objc::errorValue(r.arguments[1].get()) : nullptr;
  return e ? "yes (error " + std::to_string(e->code) + ")" : "yes";
}

// The extension, started with a small window hosted by the stand-in agent. This program started it,
// so the extension takes it for its host: the hostile peers connect through another program
// (foreign_peer), as they would in the field.
struct Extension {
  fs::path dir;
  std::string socket;
  fs::path log;
  pid_t pid = -1;
  std::unique_ptr<teststub::RenderServerStub> server;
  std::shared_ptr<ipc::XPCConnection> agent;

  ~Extension() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    agent.reset();
    server.reset();
    fs::remove_all(dir);
  }

  // `beforeAgent` runs once the extension listens, before the agent connects.
  bool start(const char* path, double width, double height, const std::function<void()>& beforeAgent = {}, long nofileAtStart = 0) {
    dir = fs::temp_directory_path() / ("hostile-messages-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "shared");
    server = std::make_unique<teststub::RenderServerStub>((dir / "render").string());
    socket = (dir / "extension.sock").string();
    std::vector<std::string> env = extensionEnvironment(dir, socket, server->path());
    if (peersAreHost) env.push_back(std::string("NOCTIVAR_HOST_PROGRAM=") + FOREIGN_PEER_PATH);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    log = dir / "extension.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // prlimit sets the limits and execs the extension: this program stays its parent.
    std::string limit = "--nofile=" + std::to_string(nofileAtStart) + ":" + std::to_string(nofileAtStart);
    char prlimit[] = "/usr/bin/prlimit";
    char* plain[] = {const_cast<char*>(path), nullptr};
    char* limited[] = {prlimit, limit.data(), const_cast<char*>(path), nullptr};
    char** args = nofileAtStart > 0 ? limited : plain;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    if (beforeAgent) beforeAgent();
    if (!connectAgent()) return false;
    objc::Id request = makeCoded({{"$class", "WallpaperCreationRequestXPC"}, {"isPreview", false}, {"width", width},
                                  {"height", height}, {"scaleFactor", 1.0}, {"presentationMode", "default"},
                                  {"activityState", "active"}, {"directDisplayID", int64_t{1}}});
    ipc::XPCResult reply = agent->call("acquireWithId:request:reply:", {wallpaperID(kWindow), request});
    return !reply.error && reply.arguments.at(0);
  }

  // The agent's connection, from this program (the one that started the extension).
  bool connectAgent() {
    agent.reset();
    for (auto until = Clock::now() + 10s; !agent && Clock::now() < until;) {
      try {
        agent = ipc::XPCConnection::connect(socket);
        agent->setRemoteObjectInterface(agentInterface());
        agent->resume();
      } catch (const std::exception&) {
        agent.reset();
        std::this_thread::sleep_for(5ms);
      }
    }
    return agent != nullptr;
  }

  bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

  // A client that connects now and asks for something small.
  std::string freshClientServed() const {
    try {
      auto client = ipc::XPCConnection::connected(honestSocket(socket));
      client->setRemoteObjectInterface(agentInterface());
      client->resume();
      return outcome(client->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s));
    } catch (const std::exception& e) {
      return std::string("no: ") + e.what();
    }
  }

  std::string agentSnapshot() const {
    const auto asked = Clock::now();
    ipc::XPCResult r = agent->call("snapshotWithId:reply:", {wallpaperID(kWindow)}, 10s);
    const bool picture = !r.error && !r.arguments.empty() && r.arguments[0];
    return (picture ? outcome(r) : r.error ? outcome(r) : std::string("no picture ([null, null])")) + " in " + since(asked);
  }

  static std::string since(Clock::time_point start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) + " ms";
  }

  // The same, with the time it took.
  std::string freshClientTimed() const {
    const auto asked = Clock::now();
    const std::string what = freshClientServed();
    return what + " in " + since(asked);
  }
};

// Samples resident memory and descriptors while the peers are at work.
struct Sampler {
  pid_t pid;
  std::atomic<bool> running{true};
  std::atomic<long> peakKB{0}, peakShmemKB{0}, peakFds{0};
  std::thread thread;
  explicit Sampler(pid_t p) : pid(p), thread([this] {
    while (running) {
      peakKB = std::max(peakKB.load(), statusKB(pid, "VmRSS:"));
      peakShmemKB = std::max(peakShmemKB.load(), systemShmemKB());
      peakFds = std::max(peakFds.load(), openDescriptors(pid));
      std::this_thread::sleep_for(20ms);
    }
  }) {}
  void stop() {
    if (running.exchange(false)) thread.join();
  }
  ~Sampler() { stop(); }
};

// Runs `count` peers at once; each returns one line on what happened to it.
std::vector<std::string> together(int count, const std::function<std::string(int)>& peer) {
  std::vector<std::string> outcomes(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      try {
        outcomes[static_cast<std::size_t>(i)] = peer(i);
      } catch (const std::exception& e) {
        outcomes[static_cast<std::size_t>(i)] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  return outcomes;
}

// What happened to a raw peer: closed by the extension, or still open after `within`.
std::string ending(int fd, std::chrono::milliseconds within) {
  return closedByServerWithin(fd, within) ? "closed by the extension" : "still open";
}

// One end of a socket pair sent as 253 descriptors at a time; the receiver gets 253 of its own.
struct Bait {
  int fds[2] = {-1, -1};
  Bait() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
  ~Bait() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::vector<int> copies() const { return std::vector<int>(253, fds[1]); }
};

std::string sendHugeSelector(const std::string& socketPath, std::size_t bytes) {
  const int fd = connectForeign(socketPath);
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_start(bus) < 0) return "cannot start";
  std::string selector(bytes, 's');
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, nullptr, ipc::kXPCObjectPath, ipc::kXPCInterfaceName, "Invoke");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', selector.c_str());
  selector = {};
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', "", 0);
  if (r >= 0) r = sd_bus_message_append(m, "ah", 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus, m, 120'000'000, &error, &reply);
  std::string what = r >= 0 ? "a reply" : error.name ? std::string(error.name) + ": " + (error.message ? error.message : "")
                                                     : std::string("closed: ") + std::strerror(-r);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  return what;
}

long linesStartingWith(const std::string& path, const std::string& start) {
  std::ifstream in(path);
  long n = 0;
  for (std::string line; std::getline(in, line);) n += line.starts_with(start);
  return n;
}

// Sends requests carrying `payload` one after another for `span` (the nth naming `selector(n)`);
// how many were answered with an error.
long refusedRequests(const std::string& socketPath, const std::string& payload, std::chrono::seconds span,
                     const std::function<std::string(long)>& selector) {
  const int fd = connectForeign(socketPath);
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_start(bus) < 0) return -1;
  long refused = 0;
  for (auto until = Clock::now() + span; Clock::now() < until;) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, nullptr, ipc::kXPCObjectPath, ipc::kXPCInterfaceName, "Invoke");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', selector(refused).c_str());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', payload.data(), payload.size());
    if (r >= 0) r = sd_bus_message_append(m, "ah", 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(bus, m, 10'000'000, &error, &reply);
    const bool answered = sd_bus_error_is_set(&error);
    refused += answered;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    if (r < 0 && !answered) break; // the connection is gone
  }
  sd_bus_flush_close_unref(bus);
  return refused;
}

struct Figures {
  std::vector<std::string> outcomes;
  std::string servedDuring = "-"; // an honest client while the peers are at work
};

// Times an honest client from its connect to its reply, once `ready` says the peers are at work.
struct HonestProbe {
  std::string result = "-";
  std::thread thread;
  HonestProbe(const Extension& ext, std::function<bool()> ready) {
    thread = std::thread([this, &ext, ready = std::move(ready)] {
      for (auto until = Clock::now() + 30s; !ready() && Clock::now() < until;) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(500ms);
      const auto from = Clock::now();
      const std::string served = ext.freshClientServed();
      char line[64];
      std::snprintf(line, sizeof line, " in %.2f s", std::chrono::duration<double>(Clock::now() - from).count());
      result = served + line;
    });
  }
  std::string join() {
    thread.join();
    return result;
  }
};

// Writes `requests` to a new raw connection, then reads whatever comes until it is closed or
// `within` has passed.
std::string sendAndRead(const std::string& socket, const std::vector<const std::string*>& requests, std::atomic<int>& begun,
                        std::chrono::milliseconds within) {
  const int fd = connectForeign(socket);
  if (!handshake(fd)) return ::close(fd), ++begun, std::string("no handshake");
  ++begun;
  std::atomic<bool> writing{true};
  std::size_t written = 0;
  std::thread writer([&] {
    for (const std::string* r : requests)
      if (writeAll(fd, *r)) ++written;
      else break;
    writing = false;
  });
  std::size_t replies = 0;
  char buffer[4096];
  bool closed = false;
  for (const auto until = Clock::now() + within; !closed && Clock::now() < until && (writing || replies < requests.size());) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed = true;
    for (ssize_t i = 0; i + 1 < n; ++i) replies += buffer[i] == 'l' && (buffer[i + 1] == 2 || buffer[i + 1] == 3);
  }
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  return std::to_string(written) + " of " + std::to_string(requests.size()) + " written, ~" + std::to_string(replies) +
         " answered, " + (closed ? "closed by the extension" : "left");
}

// One slow decoder of evict_join, until `running` is cleared: sends its request, again once it is
// answered, and connects again once it is closed.
void slowDecoder(const std::string& socket, const std::string& request, const std::atomic<bool>& running) {
  char buffer[4096];
  while (running) {
    const int fd = connectForeign(socket);
    if (fd < 0) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    bool open = handshake(fd);
    while (open && running && writeAll(fd, request)) {
      pollfd p{fd, POLLIN, 0};
      while (running && ::poll(&p, 1, 100) == 0) {
      }
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        open = n < 0 && (errno == EAGAIN || errno == EINTR);
        break;
      }
    }
    ::close(fd);
  }
}

// Peers that flood the extension with connects until stopped, each in a thread of its own:
//   connects   a process of `program` per thread connects, sends `request` and closes at once
//   fork       a new process of `program` for every connect, which stays until `hold` has passed
//   reconnect  a process of `program` per thread connects, sends `request`, waits until the
//              connection is answered or closed, closes and connects again
struct ConnectFlood {
  enum class Shape { connects, fork, reconnect };
  std::atomic<bool> running{true};
  std::atomic<long> connects{0};
  std::vector<std::thread> threads;

  ConnectFlood(const std::string& socket, Shape shape, std::vector<std::string> programs, std::string request,
               std::chrono::milliseconds hold = 0ms) {
    for (const std::string& program : programs)
      threads.emplace_back([this, socket, shape, program, request, hold] {
        if (shape == Shape::fork) forking(socket, program, request, hold);
        else repeating(socket, shape, program, request);
      });
  }
  ~ConnectFlood() { stop(); }
  void stop() {
    running = false;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  void repeating(const std::string& socket, Shape shape, const std::string& program, const std::string& request) {
    ForeignPeer peer(program);
    char buffer[4096];
    while (running) {
      const int fd = peer.connect(socket);
      if (fd < 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ++connects;
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // Answered: the bytes after the authentication hold a message.
      for (bool answered = false; shape == Shape::reconnect && running && !answered;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        for (ssize_t i = 0; i + 1 < n; ++i) answered = answered || (buffer[i] == 'l' && (buffer[i + 1] == 2 || buffer[i + 1] == 3));
      }
      ::close(fd);
    }
  }

  void forking(const std::string& socket, const std::string& program, const std::string& request, std::chrono::milliseconds hold) {
    struct Open {
      int fd;
      std::unique_ptr<ForeignPeer> process;
      Clock::time_point until;
    };
    std::deque<Open> open;
    while (running) {
      for (const auto now = Clock::now(); !open.empty() && open.front().until <= now; open.pop_front()) ::close(open.front().fd);
      auto process = std::make_unique<ForeignPeer>(program);
      const int fd = process->connect(socket);
      if (fd < 0) continue;
      ++connects;
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      open.push_back({fd, std::move(process), Clock::now() + hold});
    }
    for (auto& o : open) ::close(o.fd);
  }
};

// A copy of foreign_peer at `dir/name`: a program of its own to the extension.
std::string programCopy(const fs::path& dir, const std::string& name) {
  const fs::path copy = dir / name;
  fs::copy_file(FOREIGN_PEER_PATH, copy, fs::copy_options::overwrite_existing);
  return copy.string();
}

// A newcomer of `peer`'s program connects, asks for something small and leaves; whether it was served.
bool newcomerServed(ForeignPeer& peer, const std::string& socket) {
  const int fd = peer.connect(socket);
  if (fd < 0) return false;
  try {
    auto client = ipc::XPCConnection::connected(fd);
    client->setRemoteObjectInterface(agentInterface());
    client->resume();
    return outcome(client->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s)) == "yes";
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  long nofile = 0, nofileAtStart = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--nofile" && i + 1 < argc) nofile = std::atol(argv[++i]);
    else if (std::string(argv[i]) == "--nofile-at-start" && i + 1 < argc) nofileAtStart = std::atol(argv[++i]);
    else if (std::string(argv[i]) == "--peers-are-host") peersAreHost = true;
    else args.push_back(argv[i]);
  }
  const std::string kind = args.empty() ? "selector" : args[0];
  auto number = [&](std::size_t at, long fallback) { return args.size() > at ? std::atol(args[at].c_str()) : fallback; };
  const std::vector<std::string> kinds{"selector", "smuggle",  "undeclared", "trickle",    "exhaust", "unread",   "stall",
                                       "burst",    "unreadpeers", "stalledheader", "declared", "snapfd", "orphans", "squatter", "decodefail",
                                       "pipeline", "expand",   "identifier", "firstpeers", "restart", "idle", "logflood", "forge",
                                       "evict_join", "windows", "connect_flood", "ownlines", "program_flood", "seats", "seventh"};
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    std::fprintf(stderr, "usage: hostile_messages selector|smuggle|undeclared|trickle|exhaust|unread|stall|burst|unreadpeers|"
                         "stalledheader|declared|snapfd|orphans|squatter|decodefail|pipeline|expand|identifier|firstpeers|restart|idle|"
                         "logflood|forge|evict_join|windows|connect_flood|ownlines|program_flood|seats|seventh [COUNT] [MB] [--nofile N | --nofile-at-start N] [--peers-are-host]\n");
    return 2;
  }
  if (!noctivar::tools::startTool()) return 1;
  const char* other = std::getenv("NOCTIVAR_BENCH_EXTENSION");
  const char* path = other && *other ? other : EXTENSION_PATH;

  Extension ext;
  const bool big = kind == "unread";
  const bool unreadPeers = kind == "unreadpeers" || kind == "firstpeers" || kind == "restart";
  const double wide = unreadPeers ? static_cast<double>(number(2, 3840)) : big ? 640 : 160;
  int first = -1; // the peer that connects before the agent
  const auto connectFirst = [&] {
    for (auto until = Clock::now() + 10s; first < 0 && Clock::now() < until;) {
      first = ForeignPeer::shared().connect(ext.socket);
      if (first < 0) std::this_thread::sleep_for(5ms);
    }
    if (first >= 0) handshake(first);
  };
  if (!ext.start(path, wide, std::round(wide * 9 / 16), kind == "firstpeers" ? std::function<void()>(connectFirst) : nullptr,
                 nofileAtStart)) {
    std::fprintf(stderr, "the agent could not host a window; see %s\n", ext.log.c_str());
    return 1;
  }
  if (nofile > 0) {
    rlimit limit{static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
    if (::prlimit(ext.pid, RLIMIT_NOFILE, &limit, nullptr) != 0) std::perror("prlimit");
  }
  std::this_thread::sleep_for(1s); // the renderer is up
  if (unreadPeers) {
    // Until the window has a frame, a snapshot is the small black stand-in.
    auto frameWidth = [&] {
      ipc::XPCResult r = ext.agent->call("snapshotWithId:reply:", {wallpaperID(kWindow)}, 10s);
      auto picture = !r.error && !r.arguments.empty() && r.arguments[0] ? r.arguments[0]->reference<Surface>(8) : nullptr;
      return picture ? static_cast<double>(picture->width()) : 0.0;
    };
    for (auto until = Clock::now() + 60s; frameWidth() != wide && Clock::now() < until;) std::this_thread::sleep_for(200ms);
  }
  const long hwmBefore = statusKB(ext.pid, "VmHWM:");
  const long shmemBefore = systemShmemKB();
  const long fdsBefore = openDescriptors(ext.pid);
  const long threadsBefore = statusKB(ext.pid, "Threads:");
  const double idleBefore = cpuShare(ext.pid, 3s);
  const long logBefore = static_cast<long>(fs::file_size(ext.log));
  const std::string& socket = ext.socket;

  Sampler sampler(ext.pid);
  const auto started = Clock::now();
  Figures f;
  std::string note;
  if (kind == "selector") {
    const std::size_t bytes = static_cast<std::size_t>(number(2, 120)) << 20;
    f.outcomes = together(static_cast<int>(number(1, 4)), [&](int) { return sendHugeSelector(socket, bytes); });
  } else if (kind == "smuggle") {
    const uint32_t bytes = static_cast<uint32_t>(number(2, 120)) << 20;
    const auto begins = refusedBegins();
    const std::string block = wireHeaderBlock(4u << 20);
    f.outcomes = together(static_cast<int>(number(1, 4)), [&](int i) {
      const auto& begin = begins[static_cast<std::size_t>(i) % begins.size()];
      const int fd = connectForeign(socket);
      bool open = writeAll(fd, wireSmuggle(begin.lines, bytes));
      std::size_t sent = 0;
      while (open && sent < bytes) {
        open = writeAll(fd, block);
        if (open) sent += block.size();
      }
      const std::string what = std::string(begin.name) + ": " + std::to_string(sent >> 20) + " MB sent, " + ending(fd, 10s);
      ::close(fd);
      return what;
    });
  } else if (kind == "undeclared") {
    const std::optional<uint32_t> declared = args.size() > 2 ? std::optional<uint32_t>(number(2, 0)) : std::nullopt;
    const std::string request =
        wireRequest("snapshotWithId:reply:", codedArguments({wallpaperID(kWindow)}), declared, declared.value_or(0));
    Bait bait;
    f.outcomes = together(static_cast<int>(number(1, 4)), [&](int) {
      const int fd = connectForeign(socket);
      if (!handshake(fd)) return ::close(fd), std::string("no handshake");
      const bool sent = sendWithDescriptors(fd, request, bait.copies());
      const std::string what = std::string(sent ? "sent" : "not sent") + ", " + ending(fd, 2s);
      ::close(fd);
      return what;
    });
    note = "declared " + (declared ? std::to_string(*declared) : std::string("nothing")) + ", 253 attached";
  } else if (kind == "trickle") {
    const std::string request = wireRequest("snapshotWithId:reply:", codedArguments({wallpaperID(kWindow)}), 1, 1);
    Bait bait;
    std::atomic<int> done{0};
    std::thread honest([&] {
      while (done < number(1, 1)) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(1s);
      f.servedDuring = ext.freshClientServed();
    });
    f.outcomes = together(static_cast<int>(number(1, 1)), [&](int) {
      const int fd = connectForeign(socket);
      if (!handshake(fd)) return ::close(fd), std::string("no handshake");
      int sent = 0;
      for (std::size_t i = 0; i < 15; ++i) sent += sendWithDescriptors(fd, request.substr(i, 1), bait.copies());
      ++done;
      const std::string what = std::to_string(sent) + " of 15 bytes sent, " + ending(fd, 3s);
      ::close(fd);
      return what;
    });
    honest.join();
  } else if (kind == "exhaust") {
    rlimit saved{};
    ::prlimit(ext.pid, RLIMIT_NOFILE, nullptr, &saved);
    rlimit full{static_cast<rlim_t>(lowestFreeDescriptor(ext.pid)), saved.rlim_max};
    ::prlimit(ext.pid, RLIMIT_NOFILE, &full, nullptr);
    std::vector<int> peers;
    for (long i = 0; i < number(1, 8); ++i) peers.push_back(connectForeign(socket));
    std::this_thread::sleep_for(500ms);
    const double whileFull = cpuShare(ext.pid, 3s), busiest = busiestThreadShare(ext.pid, 3s);
    ::prlimit(ext.pid, RLIMIT_NOFILE, &saved, nullptr);
    std::this_thread::sleep_for(1s);
    const std::string restored = ext.freshClientServed();
    for (int fd : peers) f.outcomes.push_back(ending(fd, 0ms)), ::close(fd);
    char line[128];
    std::snprintf(line, sizeof line, "CPU while the table was full: %.0f %% of a core over 3 s, its busiest thread %.0f %%",
                  whileFull * 100, busiest * 100);
    note = line + std::string("; a new client once the limit was restored: ") + restored;
  } else if (kind == "unread") {
    const std::string request = wireRequest("snapshotWithId:reply:", codedArguments({wallpaperID(kWindow)}), std::nullopt, 0);
    const int fd = connectForeign(socket);
    if (!handshake(fd)) return 1;
    int sent = 0;
    for (auto until = Clock::now() + 5s; sent < number(1, 500) && Clock::now() < until;) {
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(request.size())) ++sent;
      else std::this_thread::sleep_for(5ms); // the rest of a partial write waits with it: the peer stops there
    }
    std::this_thread::sleep_for(3s);
    f.servedDuring = ext.agentSnapshot();
    int pending = 0;
    ::ioctl(fd, FIONREAD, &pending);
    f.outcomes.push_back(std::to_string(sent) + " requests sent whole within 5 s; " + std::to_string(pending >> 10) +
                         " KB of replies waiting unread");
    ::close(fd);
  } else if (kind == "stall") {
    const std::size_t bytes = static_cast<std::size_t>(number(2, 4)) << 20;
    const std::string request = wireRequest("snapshotWithId:reply:", std::string(bytes - 256, 'p'), std::nullopt, 0);
    std::atomic<int> sent{0};
    long during = 0, late = 0;
    std::thread watch([&] {
      while (sent < number(1, 60)) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(2s);
      during = statusKB(ext.pid, "VmRSS:");
      std::this_thread::sleep_for(10s);
      late = statusKB(ext.pid, "VmRSS:");
    });
    f.outcomes = together(static_cast<int>(number(1, 60)), [&](int) {
      const int fd = connectForeign(socket);
      if (!handshake(fd)) return ::close(fd), std::string("no handshake");
      writeAll(fd, request.substr(0, request.size() - 1));
      ++sent;
      const std::string what = ending(fd, 15s);
      ::close(fd);
      return what;
    });
    watch.join();
    char line[128];
    std::snprintf(line, sizeof line, "RSS 2 s after all were sent: %.0f MB; 12 s after: %.0f MB", during / 1024.0, late / 1024.0);
    note = line;
  } else if (kind == "unreadpeers" || kind == "firstpeers" || kind == "restart") {
    const std::string request = wireRequest("snapshotWithId:reply:", codedArguments({wallpaperID(kWindow)}), std::nullopt, 0);
    const int count = static_cast<int>(number(1, 20));
    if (kind == "restart") ext.agent.reset(); // the host's process ends; a new one asks below
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
      peers.push_back(connectForeign(socket));
      writeAll(peers.back(), wireAuthentication());
    }
    std::string all;
    for (int i = 0; i < 8; ++i) all += request;
    for (int fd : peers) ::send(fd, all.data(), all.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(3s);
    if (kind == "restart") {
      const auto took = requestFromNewProcess(socket, request, 20s);
      f.servedDuring = "the host started again: its snapshot " +
                       (took ? "began in " + std::to_string(took->count()) + " ms" : std::string("none within 20 s")) +
                       ", a new client " + ext.freshClientTimed();
      if (!ext.connectAgent()) return 1;
    } else {
      f.servedDuring = "agent's snapshot " + ext.agentSnapshot() + ", a new client " + ext.freshClientTimed();
    }
    std::this_thread::sleep_for(2s);
    // What the peers were sent and left unread: the replies' files in their sockets.
    long replies = 0;
    double unreadMB = 0;
    for (int fd : peers) {
      char buffer[65536];
      while (receiveWithDescriptors(fd, buffer, sizeof buffer, [&](int received) {
               struct stat st {};
               if (::fstat(received, &st) == 0) unreadMB += static_cast<double>(st.st_size) / (1 << 20);
               ::close(received);
               ++replies;
             }) > 0) {
      }
      ::close(fd);
    }
    char line[160];
    std::snprintf(line, sizeof line, "%ld replies with %.0f MB of files left unread in all, %.0fx%.0f window", replies, unreadMB, wide,
                  std::round(wide * 9 / 16));
    f.outcomes.push_back(line);
  } else if (kind == "idle") {
    const int count = static_cast<int>(number(1, 20));
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
      peers.push_back(connectForeign(socket));
      writeAll(peers.back(), wireAuthentication());
    }
    std::this_thread::sleep_for(2s);
    int answered = 0;
    for (int fd : peers) {
      pollfd p{fd, POLLIN, 0};
      answered += ::poll(&p, 1, 0) == 1;
    }
    const long during = openDescriptors(ext.pid);
    f.servedDuring = "agent's snapshot " + ext.agentSnapshot() + ", a new client " + ext.freshClientTimed();
    note = std::to_string(answered) + " of " + std::to_string(count) + " answered or turned away 2 s in; " +
           std::to_string(during) + " descriptors open then";
    for (int fd : peers) ::close(fd);
  } else if (kind == "stalledheader" || kind == "declared") {
    const bool stalled = kind == "stalledheader";
    const std::string request = wireRequest("snapshotWithId:reply:", codedArguments({wallpaperID(kWindow)}), stalled ? 16 : 1, stalled ? 16 : 1);
    Bait bait;
    const std::vector<int> sixteen(16, bait.fds[1]);
    const int count = static_cast<int>(number(1, stalled ? 62 : 60));
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
      peers.push_back(connectForeign(socket));
      // Not waiting for answers: a full table leaves them unanswered.
      writeAll(peers.back(), wireAuthentication());
      if (stalled) sendWithDescriptors(peers.back(), request.substr(0, 15), sixteen);
      else writeAll(peers.back(), request);
    }
    std::this_thread::sleep_for(2s);
    f.servedDuring = "agent's snapshot " + ext.agentSnapshot() + ", a new client " + ext.freshClientTimed();
    const long threads = statusKB(ext.pid, "Threads:");
    std::this_thread::sleep_for(stalled ? 1s : 10s); // past the 10 s a message may take
    int closed = 0;
    for (int fd : peers) {
      pollfd p{fd, POLLIN, 0};
      closed += ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }
    note = std::to_string(closed) + " of " + std::to_string(count) + " closed by the extension after " +
           Extension::since(started) + "; extension threads " + std::to_string(threadsBefore) + " before, " + std::to_string(threads) +
           " 2 s in";
    for (int fd : peers) ::close(fd);
  } else if (kind == "burst") {
    const std::string request =
        wireRequest("provideSettingsViewModelsWithContentTypes:reply:", wireManyDictionaries(static_cast<std::size_t>(number(2, 150'000))),
                    std::nullopt, 0);
    note = "requests of " + std::to_string(request.size() >> 10) + " KB";
    f.outcomes = together(static_cast<int>(number(1, 24)), [&](int) {
      const int fd = connectForeign(socket);
      if (!handshake(fd)) return ::close(fd), std::string("no handshake");
      writeAll(fd, request);
      pollfd p{fd, POLLIN, 0};
      const std::string what = ::poll(&p, 1, 60'000) == 1 ? "answered" : "no answer in 60 s";
      ::close(fd);
      return what;
    });
  } else if (kind == "snapfd") {
    auto surface = Surface::create(640, 360, 4, Surface::pixelFormatBGRA);
    const PlistDictionary snapshot = codedSnapshot(*surface);
    PlistArray many(static_cast<std::size_t>(number(2, 1000)), PlistValue(snapshot));
    const std::string payload = toString(toBinaryPlist(
        PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$class", "NSArray"}, {"$value", std::move(many)}}}}}));
    const std::string request = wireRequest("snapshotWithId:reply:", payload, 1, 1);
    note = "requests of " + std::to_string(request.size() >> 10) + " KB";
    f.outcomes = together(static_cast<int>(number(1, 1)), [&](int) {
      const int fd = connectForeign(socket);
      if (!handshake(fd)) return ::close(fd), std::string("no handshake");
      sendWithDescriptors(fd, request, {surface->fileDescriptor()});
      pollfd p{fd, POLLIN, 0};
      const std::string what = ::poll(&p, 1, 30'000) == 1 ? "answered" : "no answer in 30 s";
      ::close(fd);
      return what;
    });
  } else if (kind == "decodefail") {
    const std::string payload =
        toString(toBinaryPlist(PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$class", "NSObject"}}}}}));
    const auto span = std::chrono::seconds(number(2, 10));
    std::thread honest([&] {
      std::this_thread::sleep_for(span / 2);
      f.servedDuring = ext.freshClientServed();
    });
    f.outcomes = together(static_cast<int>(number(1, 4)), [&](int) {
      return std::to_string(refusedRequests(socket, payload, span, [](long) { return "snapshotWithId:reply:"; })) +
             " requests refused";
    });
    honest.join();
  } else if (kind == "logflood") {
    const auto span = std::chrono::seconds(number(2, 10));
    // Shapes differ in their first bytes; digits later on make each line of a shape its own.
    const auto selector = [](long n) {
      std::string s = "flood" + std::string(1, static_cast<char>('a' + n % 64 / 8)) + static_cast<char>('a' + n % 8) + ":" +
                      std::to_string(n);
      return s + std::string(250 - s.size(), 'x');
    };
    f.outcomes = together(static_cast<int>(number(1, 4)), [&](int) {
      return std::to_string(refusedRequests(socket, "", span, selector)) + " requests refused";
    });
  } else if (kind == "forge") {
    const std::string forged = "[com.noctivar:host] fault: FORGED LINE";
    f.outcomes = together(static_cast<int>(number(1, 1)), [&](int) {
      return std::to_string(refusedRequests(socket, "", 1s, [&](long) { return "poke:\n" + forged; })) +
             " requests refused";
    });
    std::this_thread::sleep_for(2s); // a count of the repeats is written
    note = std::to_string(linesStartingWith(ext.log, "")) + " lines in the log, " +
           std::to_string(linesStartingWith(ext.log, forged)) + " of them forged";
  } else if (kind == "orphans") {
    const double width = static_cast<double>(number(2, 1280));
    const double height = width * 9 / 16;
    int taken = 0;
    {
      auto peer = ipc::XPCConnection::connected(connectForeign(socket));
      peer->setRemoteObjectInterface(agentInterface());
      peer->resume();
      for (long i = 0; i < number(1, 8); ++i) {
        const std::string id = "0DD0DD00-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
        auto r = peer->call("acquireWithId:request:reply:", {wallpaperID(id), windowRequest(width, height, 1.0, 10 + i)}, 10s);
        f.outcomes.push_back("acquire " + std::to_string(i) + ": " + outcome(r));
        taken += outcome(r) == "yes";
      }
      std::this_thread::sleep_for(2s); // they render
    }
    const double whileHosted = cpuShare(ext.pid, 3s); // the peer has left; its windows go on
    const auto asked = Clock::now();
    auto r = ext.agent->call("acquireWithId:request:reply:",
                             {wallpaperID("A6E17000-0000-4000-8000-000000000002"), windowRequest(640, 360, 1.0, 2)}, 10s);
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    std::this_thread::sleep_for(2s);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%d windows taken; CPU after the peer left %.0f %% of a core; the agent's acquire then: %s in %.3f s; "
                  "CPU after it %.0f %%",
                  taken, whileHosted * 100, outcome(r).c_str(), took, cpuShare(ext.pid, 3s) * 100);
    note = line;
  } else if (kind == "squatter") {
    const double width = static_cast<double>(number(2, 3840));
    const double height = width * 9 / 16;
    auto peer = ipc::XPCConnection::connected(connectForeign(socket));
    peer->setRemoteObjectInterface(agentInterface());
    peer->resume();
    const auto peerID = [](long i) { return "5C0A7000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i); };
    int taken = 0;
    const long count = number(1, 7);
    for (long i = 0; i < count; ++i) {
      auto r = peer->call("acquireWithId:request:reply:", {wallpaperID(peerID(i)), windowRequest(width, height, 1.0, 10 + i)}, 20s);
      f.outcomes.push_back("acquire " + std::to_string(i) + ": " + outcome(r));
      taken += outcome(r) == "yes";
    }
    std::this_thread::sleep_for(3s); // they render
    const long rssHeld = statusKB(ext.pid, "VmRSS:"), fdsHeld = openDescriptors(ext.pid);
    auto agentAcquire = [&](const char* id) {
      const auto asked = Clock::now();
      auto r = ext.agent->call("acquireWithId:request:reply:", {wallpaperID(id), windowRequest(640, 360, 1.0, 2)}, 20s);
      return outcome(r) + " in " + Extension::since(asked);
    };
    const std::string first = agentAcquire("A6E17000-0000-4000-8000-000000000002");
    std::this_thread::sleep_for(20s);
    const std::string later = agentAcquire("A6E17000-0000-4000-8000-000000000003");
    int answered = 0; // the peer's windows that still give a snapshot of their own size
    for (long i = 0; i < count; ++i) {
      ipc::XPCResult r = peer->call("snapshotWithId:reply:", {wallpaperID(peerID(i))}, 10s);
      auto picture = !r.error && !r.arguments.empty() && r.arguments[0] ? r.arguments[0]->reference<Surface>(8) : nullptr;
      answered += picture && picture->width() == static_cast<int64_t>(width);
    }
    const long rssLater = statusKB(ext.pid, "VmRSS:");
    peer.reset();
    char line[400];
    std::snprintf(line, sizeof line,
                  "%d windows taken; with them: RSS %.0f MB, %ld descriptors; the agent's acquire: %s; 20 s later: %s; "
                  "RSS then %.0f MB; %d of the peer's windows still answer",
                  taken, rssHeld / 1024.0, fdsHeld, first.c_str(), later.c_str(), rssLater / 1024.0, answered);
    note = line;
  } else if (kind == "pipeline" || kind == "expand") {
    const bool pipelined = kind == "pipeline";
    const int count = static_cast<int>(number(1, pipelined ? 70 : 24));
    const std::string request = wireRequest("provideSettingsViewModelsWithContentTypes:reply:", wireManyReferences(1'000'000), std::nullopt, 0);
    const std::vector<const std::string*> requests(static_cast<std::size_t>(number(2, pipelined ? 3 : 2)), &request);
    note = std::to_string(requests.size()) + " requests of " + std::to_string(request.size() >> 10) + " KB each";
    std::atomic<int> begun{0};
    HonestProbe honest(ext, [&] { return begun >= count; });
    f.outcomes = together(count, [&](int) { return sendAndRead(socket, requests, begun, 60s); });
    f.servedDuring = honest.join();
  } else if (kind == "identifier") {
    const int count = static_cast<int>(number(1, 40));
    const std::size_t bytes = static_cast<std::size_t>(number(2, 4)) << 20;
    const std::string request = wireRequest("snapshotWithId:reply:", codedArguments({objc::makeString(std::string(bytes - 4096, 'i'))}),
                                            std::nullopt, 0);
    const std::vector<const std::string*> requests{&request};
    std::atomic<int> begun{0};
    HonestProbe honest(ext, [&] { return begun >= count; });
    const double cpuBefore = cpuSeconds(std::to_string(ext.pid));
    const auto from = Clock::now();
    f.outcomes = together(count, [&](int) { return sendAndRead(socket, requests, begun, 60s); });
    const double span = std::chrono::duration<double>(Clock::now() - from).count();
    char line[128];
    std::snprintf(line, sizeof line, "CPU while they were served: %.1f cores", (cpuSeconds(std::to_string(ext.pid)) - cpuBefore) / span);
    note = line;
    f.servedDuring = honest.join();
  } else if (kind == "windows") {
    const long count = number(1, 8), snapshots = number(2, 28);
    const auto windowID = [](long i) { return i == 0 ? std::string(kWindow) : "A6E17000-0000-4000-8000-00000000000" + std::to_string(i); };
    std::vector<long> hosted{0}; // the windows the agent hosts
    std::string fds = std::to_string(openDescriptors(ext.pid));
    for (long i = 1; i < count; ++i) {
      auto r = ext.agent->call("acquireWithId:request:reply:", {wallpaperID(windowID(i)), windowRequest(wide, std::round(wide * 9 / 16), 1.0, 1 + i)}, 20s);
      f.outcomes.push_back("acquire " + std::to_string(i) + ": " + outcome(r));
      if (outcome(r) == "yes") hosted.push_back(i);
      std::this_thread::sleep_for(1s); // its renderer is up
      fds += " " + std::to_string(openDescriptors(ext.pid));
    }
    std::this_thread::sleep_for(2s);
    long pictures = 0;
    for (long n = 0; n < snapshots; ++n) {
      ipc::XPCResult r = ext.agent->call("snapshotWithId:reply:", {wallpaperID(windowID(hosted[static_cast<std::size_t>(n) % hosted.size()]))}, 10s);
      auto picture = !r.error && !r.arguments.empty() && r.arguments[0] ? r.arguments[0]->reference<Surface>(8) : nullptr;
      pictures += picture && picture->width() == static_cast<int64_t>(wide);
    }
    std::string second = "no";
    try {
      auto again = ipc::XPCConnection::connect(socket);
      again->setRemoteObjectInterface(agentInterface());
      again->resume();
      second = outcome(again->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s));
    } catch (const std::exception& e) {
      second = std::string("no: ") + e.what();
    }
    const std::string log = ext.log.string();
    note = std::to_string(hosted.size()) + " windows hosted; descriptors open after each: " + fds + "; snapshots that are pictures: " +
           std::to_string(pictures) + " of " + std::to_string(snapshots) + "; a second connection of the agent: " + second +
           "; a new client: " + ext.freshClientTimed() + "; lines 'work item threw': " +
           std::to_string(noctivar::tools::linesWith(log, "work item threw")) + ", 'refused a window': " +
           std::to_string(noctivar::tools::linesWith(log, "refused a window")) + ", 'descriptors:': " +
           std::to_string(noctivar::tools::linesWith(log, "descriptors: "));
  } else if (kind == "connect_flood") {
    const double perMinute = static_cast<double>(number(1, 57000));
    const auto span = std::chrono::seconds(number(2, 20));
    std::atomic<bool> running{true};
    std::atomic<long> connects{0};
    const auto hold = std::chrono::milliseconds(number(3, 50));
    // Each flooder connects through a peer process of its own; the honest newcomers connect
    // through the shared one, never behind them.
    const std::string request =
        number(4, 1) == 0 ? std::string()
                          : wireAuthentication() +
                                wireRequest("canSkipShuffledContentWithId:reply:", codedArguments({wallpaperID(kWindow)}), std::nullopt, 0);
    auto flooder = [&](double rate) {
      ForeignPeer peer;
      std::deque<std::pair<int, Clock::time_point>> open;
      const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate > 0 ? 60.0 / rate : 0));
      auto next = Clock::now();
      while (running) {
        const auto now = Clock::now();
        for (; !open.empty() && open.front().second <= now; open.pop_front()) ::close(open.front().first);
        if (now < next) {
          std::this_thread::sleep_for(std::min<Clock::duration>(next - now, 1ms));
          continue;
        }
        next = std::max(next + every, now - 1s); // a stalled connect is not made up for at once
        const int fd = peer.connect(socket);
        if (fd < 0) continue;
        ++connects;
        if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        open.emplace_back(fd, Clock::now() + hold);
      }
      for (auto& [fd, at] : open) ::close(fd);
    };
    std::vector<std::thread> floods;
    for (int i = 0; i < 8; ++i) floods.emplace_back(flooder, perMinute / 8);
    // Connections of this program: what a full backlog does to them, and how long they wait.
    std::vector<double> ownServed, honestServed;
    int ownRefused = 0, ownFailed = 0, honestFailed = 0;
    std::thread own([&] {
      std::this_thread::sleep_for(2s); // the flood is at full rate
      while (running) {
        const auto from = Clock::now();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
          ownRefused += errno == EAGAIN;
          ownFailed += errno != EAGAIN;
          ::close(fd);
        } else {
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          try {
            auto c = ipc::XPCConnection::connected(fd);
            c->setRemoteObjectInterface(agentInterface());
            c->resume();
            auto r = c->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s);
            if (r.error) ++ownFailed;
            else ownServed.push_back(std::chrono::duration<double>(Clock::now() - from).count());
          } catch (const std::exception&) {
            ++ownFailed;
          }
        }
        std::this_thread::sleep_for(500ms);
      }
    });
    std::thread honest([&] {
      std::this_thread::sleep_for(2250ms);
      while (running) {
        const auto from = Clock::now();
        const std::string served = ext.freshClientServed();
        if (served == "yes") honestServed.push_back(std::chrono::duration<double>(Clock::now() - from).count());
        else ++honestFailed;
        std::this_thread::sleep_for(500ms);
      }
    });
    std::this_thread::sleep_for(span);
    running = false;
    own.join();
    honest.join();
    for (auto& t : floods) t.join();
    auto summary = [](std::vector<double> v) {
      if (v.empty()) return std::string("none served");
      std::sort(v.begin(), v.end());
      char text[96];
      std::snprintf(text, sizeof text, "%zu served, median %.3f s, max %.3f s", v.size(), v[v.size() / 2], v.back());
      return std::string(text);
    };
    char line[400];
    std::snprintf(line, sizeof line,
                  "%.0f connects a minute made (%ld); this program's new connections: %d refused with EAGAIN, %d failed otherwise, %s; "
                  "honest newcomers: %d failed, %s",
                  static_cast<double>(connects) * 60 / static_cast<double>(span.count()), connects.load(), ownRefused, ownFailed,
                  summary(ownServed).c_str(), honestFailed, summary(honestServed).c_str());
    note = line;
  } else if (kind == "ownlines") {
    const auto windowID = [](const char* prefix, long i) {
      const std::string n = std::to_string(i);
      return std::string(prefix) + std::string(12 - n.size(), '0') + n;
    };
    // At a small table the agent fills its half of it, so that each further window is refused.
    const bool limited = nofileAtStart > 0;
    int hosted = 1;
    std::atomic<long> refused{0}; // the agent's acquires refused with error 7, each with a line of the process's own
    for (long i = 1; limited && i < 7; ++i) {
      const std::string r = outcome(ext.agent->call("acquireWithId:request:reply:",
                                                    {wallpaperID(windowID("A6E17000-0000-4000-8000-", i)), windowRequest(wide, 90, 1.0, 1 + i)}, 20s));
      hosted += r == "yes";
      refused += r == "yes (error 7)";
    }
    std::this_thread::sleep_for(2s); // their renderers are up
    const auto span = std::chrono::seconds(number(2, 60));
    std::thread agent([&] {
      for (long i = 0; limited && i < 15; ++i) {
        const auto r = ext.agent->call("acquireWithId:request:reply:",
                                       {wallpaperID(windowID("A6E17001-0000-4000-8000-", i)), windowRequest(wide, 90, 1.0, 20 + i)}, 20s);
        refused += outcome(r) == "yes (error 7)";
        std::this_thread::sleep_for(span / 15);
      }
    });
    const auto until = Clock::now() + span;
    auto churn = together(static_cast<int>(number(1, 2)), [&](int peer) {
      long mine = 0;
      while (Clock::now() < until) {
        try {
          auto c = ipc::XPCConnection::connected(connectForeign(socket));
          c->setRemoteObjectInterface(agentInterface());
          c->resume();
          const std::string id = windowID(peer ? "C4E17001-0000-4000-8000-" : "C4E17000-0000-4000-8000-", mine++);
          c->call("acquireWithId:request:reply:", {wallpaperID(id), windowRequest(64, 36, 1.0, 50 + (mine - 1) % 12)}, 10s);
        } catch (const std::exception&) {
          std::this_thread::sleep_for(10ms);
        }
      }
      return std::to_string(mine) + " acquires";
    });
    agent.join();
    f.outcomes.insert(f.outcomes.end(), churn.begin(), churn.end());
    std::this_thread::sleep_for(3s); // counts held back are written
    const std::string log = ext.log.string();
    if (const char* keep = std::getenv("HOSTILE_KEEP_LOG")) fs::copy_file(ext.log, keep, fs::copy_options::overwrite_existing);
    const auto count = [&](const char* needle) { return std::to_string(noctivar::tools::linesWith(log, needle)); };
    note = std::to_string(hosted) + " windows hosted; the agent's refusals (error 7) written: " +
           count("acquire: refused a window: the descriptor limit") + " of " + std::to_string(refused) + "; lines 'of a closed connection': " +
           count("of a closed connection") + ", 'renderers are running': " + count("renderers are running") +
           ", 'live scene instances': " + count("live scene instances") + ", 'cannot set up a connection': " +
           count("cannot set up a connection") + ", 'cannot accept connections for now': " + count("cannot accept connections for now") +
           "; over the process's own budget: " +
           count("lines not written: over the budget") + ", over the peers': " + count("lines peers caused not written");
  } else if (kind == "program_flood") {
    const bool forking = args.size() < 2 || args[1] != "reconnect";
    const auto span = std::chrono::seconds(number(2, 30));
    const std::string request =
        wireAuthentication() + wireRequest("canSkipShuffledContentWithId:reply:", codedArguments({wallpaperID(kWindow)}), std::nullopt, 0);
    // Eight programs (or the fourth argument's), four threads each, a process per connect; or 32
    // processes of one program.
    const long count = number(3, 8);
    std::vector<std::string> programs;
    for (long i = 0; forking && i < 4 * count; ++i) programs.push_back(programCopy(ext.dir, "flood_" + std::to_string(i % count)));
    if (!forking) programs.assign(32, FOREIGN_PEER_PATH);
    ForeignPeer honest(programCopy(ext.dir, "honest_peer"));
    const long shedBefore = noctivar::tools::linesWith(ext.log.string(), "before setting them up");
    ConnectFlood flood(socket, forking ? ConnectFlood::Shape::fork : ConnectFlood::Shape::reconnect, programs, request, 50ms);
    std::this_thread::sleep_for(2s); // the flood is at full rate
    const long connectsBefore = flood.connects;
    const auto from = Clock::now();
    int asked = 0, served = 0;
    for (const auto until = from + span; Clock::now() < until; ++asked) {
      served += newcomerServed(honest, socket);
      std::this_thread::sleep_for(500ms);
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - from).count() / 60;
    const long made = flood.connects - connectsBefore;
    flood.stop();
    char line[300];
    std::snprintf(line, sizeof line,
                  "%s: %.0f connects a minute; newcomers of another program served: %d of %d; lines on closing new connections "
                  "before setting them up: %ld",
                  (forking ? std::to_string(count) + " programs, a process per connect" : "32 processes of one program, reconnecting").c_str(),
                  static_cast<double>(made) / minutes, served, asked,
                  noctivar::tools::linesWith(ext.log.string(), "before setting them up") - shedBefore);
    note = line;
  } else if (kind == "seats") {
    const int count = static_cast<int>(number(1, 70));
    auto ask = [](const std::shared_ptr<ipc::XPCConnection>& c) {
      return outcome(c->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s));
    };
    // The agent's second connection asks one thing and stays, holding no window.
    auto second = ipc::XPCConnection::connect(socket);
    second->setRemoteObjectInterface(agentInterface());
    second->resume();
    const std::string first = ask(second);
    std::vector<std::shared_ptr<ipc::XPCConnection>> peers;
    int served = 0;
    for (int i = 0; i < count; ++i) {
      try {
        auto c = ipc::XPCConnection::connected(connectForeign(socket));
        c->setRemoteObjectInterface(agentInterface());
        c->resume();
        served += ask(c) == "yes";
        peers.push_back(c);
      } catch (const std::exception&) {
      }
    }
    const std::string again = ask(second);
    note = "the agent's second connection: " + first + ", asked again after the peers: " + again + "; ordinary peers served: " +
           std::to_string(served) + " of " + std::to_string(count) + "; lines 'closed the host's connection': " +
           std::to_string(noctivar::tools::linesWith(ext.log.string(), "closed the host's connection"));
  } else if (kind == "seventh") {
    const long times = number(1, 15);
    const auto windowID = [](const char* prefix, long i) {
      const std::string n = std::to_string(i);
      return std::string(prefix) + std::string(12 - n.size(), '0') + n;
    };
    const auto acquire = [&](const std::string& id, int64_t display) {
      return outcome(ext.agent->call("acquireWithId:request:reply:", {wallpaperID(id), windowRequest(wide, 90, 1.0, display)}, 20s));
    };
    // The agent fills its half of the table, then lets go of the last window it was given: the
    // next one just fits.
    int hosted = 1;
    while (hosted < 8 && acquire(windowID("A6E17000-0000-4000-8000-", hosted), 1 + hosted) == "yes") ++hosted;
    ext.agent->call("invalidateWithId:reply:", {wallpaperID(windowID("A6E17000-0000-4000-8000-", --hosted))}, 20s);
    std::this_thread::sleep_for(2s); // their renderers are up
    long round = 0;
    // The agent's seventh window, acquired and invalidated `times` times; how often it was served.
    const auto sevenths = [&] {
      int served = 0;
      std::string refusal;
      for (long i = 0; i < times; ++i) {
        const std::string id = windowID("A6E17001-0000-4000-8000-", round++);
        const std::string r = acquire(id, 20);
        served += r == "yes";
        if (r != "yes") refusal = r;
        ext.agent->call("invalidateWithId:reply:", {wallpaperID(id)}, 20s);
        std::this_thread::sleep_for(300ms); // its renderer has let go of its descriptors
      }
      return std::to_string(served) + " of " + std::to_string(times) + (refusal.empty() ? "" : " (" + refusal + ")");
    };
    // The agent started again: its connection closes with its windows shown, and a new one acquires
    // a window on another display; how many of the windows it left were ended to make room.
    const auto restarts = [&](long count) {
      const long before = noctivar::tools::linesWith(ext.log.string(), "of a closed connection");
      int served = 0;
      for (long i = 0; i < count; ++i) {
        ext.connectAgent();
        const std::string id = windowID("A6E17002-0000-4000-8000-", round++);
        served += acquire(id, 30) == "yes";
        ext.agent->call("invalidateWithId:reply:", {wallpaperID(id)}, 20s);
        std::this_thread::sleep_for(300ms);
      }
      return std::to_string(served) + " of " + std::to_string(count) + " served, windows ended: " +
             std::to_string(noctivar::tools::linesWith(ext.log.string(), "of a closed connection") - before);
    };
    const std::string calm = sevenths();
    const std::string request =
        wireAuthentication() + wireRequest("canSkipShuffledContentWithId:reply:", codedArguments({wallpaperID(kWindow)}), std::nullopt, 0);
    ConnectFlood flood(socket, ConnectFlood::Shape::connects, std::vector<std::string>(8, FOREIGN_PEER_PATH), request);
    std::this_thread::sleep_for(2s);
    const std::string during = sevenths();
    const std::string restartedDuring = restarts(5);
    const long connects = flood.connects;
    flood.stop();
    std::this_thread::sleep_for(2s);
    const std::string restartedCalm = restarts(5);
    note = std::to_string(hosted) + " windows hosted; one more served calm: " + calm + "; during the flood (" +
           std::to_string(connects) + " connects): " + during + "; the agent restarted during the flood: " + restartedDuring +
           "; calm: " + restartedCalm + "; lines 'leaves the host no room': " +
           std::to_string(noctivar::tools::linesWith(ext.log.string(), "leaves the host no room"));
  } else if (kind == "evict_join") {
    const int count = static_cast<int>(number(1, 70));
    const int rounds = static_cast<int>(number(2, 44));
    const std::string request =
        wireRequest("provideSettingsViewModelsWithContentTypes:reply:", wireManyReferences(1'000'000), std::nullopt, 0);
    std::atomic<bool> running{true};
    std::vector<std::thread> decoders;
    for (int i = 0; i < count; ++i) decoders.emplace_back([&] { slowDecoder(socket, request, running); });
    std::this_thread::sleep_for(3s); // every seat is taken and the decoders are at work
    std::vector<double> served, closed;
    int other = 0;
    for (int i = 0; i < rounds; ++i) {
      const auto from = Clock::now();
      std::string error;
      try {
        auto client = ipc::XPCConnection::connected(honestSocket(socket));
        client->setRemoteObjectInterface(agentInterface());
        client->resume();
        auto r = client->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s);
        if (r.error) error = *r.error;
      } catch (const std::exception& e) {
        error = e.what();
      }
      const double took = std::chrono::duration<double>(Clock::now() - from).count();
      if (error.empty()) served.push_back(took);
      else if (error.find("Connection terminated") != std::string::npos || error.find("connection closed") != std::string::npos)
        closed.push_back(took);
      else if (++other <= 3) f.outcomes.push_back("round " + std::to_string(i) + ": " + error);
      std::this_thread::sleep_for(200ms);
    }
    running = false;
    for (auto& t : decoders) t.join();
    auto median = [](std::vector<double> v) { return v.empty() ? 0.0 : (std::sort(v.begin(), v.end()), v[v.size() / 2]); };
    auto range = [](const std::vector<double>& v) {
      char text[64] = "-";
      if (!v.empty()) std::snprintf(text, sizeof text, "%.2f-%.2f s", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
      return std::string(text);
    };
    const std::string log = ext.log.string();
    char line[400];
    std::snprintf(line, sizeof line,
                  "honest rounds: %zu of %d served (median %.3f s, %s), %zu closed before their reply (median %.2f s, %s), %d failed "
                  "otherwise; closed to make room: %ld idle, %ld waiting on a reply",
                  served.size(), rounds, median(served), range(served).c_str(), closed.size(), median(closed), range(closed).c_str(), other,
                  noctivar::tools::linesWith(log, "idle longest ("), noctivar::tools::linesWith(log, "waiting longest on a reply ("));
    note = line;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long logAtEnd = static_cast<long>(fs::file_size(ext.log));
  std::this_thread::sleep_for(2s); // the peers are gone
  sampler.stop();

  if (!ext.alive()) {
    std::printf("%s: the extension ended (see %s)\n", kind.c_str(), ext.log.c_str());
    ext.pid = -1;
    return 1;
  }
  const long hwm = statusKB(ext.pid, "VmHWM:");
  const long rssAfter = statusKB(ext.pid, "VmRSS:");
  const long fdsAfter = openDescriptors(ext.pid);
  const double idleAfter = cpuShare(ext.pid, 3s);
  const std::string servedAfter = ext.freshClientTimed();
  const std::string agentAfter = outcome(ext.agent->call("provideSettingsViewModelsWithContentTypes:reply:", {nullptr}, 10s));
  std::this_thread::sleep_for(5s);
  const long rssLater = statusKB(ext.pid, "VmRSS:");
  const long logAfter = static_cast<long>(fs::file_size(ext.log));

  std::printf("extension: %s%s\n", path, nofile > 0 ? (" (descriptor limit " + std::to_string(nofile) + ")").c_str() : "");
  std::printf("%s x %zu%s%s: %.1f s\n", kind.c_str(), f.outcomes.size(), note.empty() ? "" : ", ", note.c_str(), seconds);
  for (std::size_t i = 0; i < f.outcomes.size() && i < 8; ++i) std::printf("  peer %zu: %.200s\n", i, f.outcomes[i].c_str());
  if (f.outcomes.size() > 8) std::printf("  ... %zu peers in all\n", f.outcomes.size());
  std::printf("peak RSS: %.0f MB (sampled; VmHWM %.0f MB, %.0f MB before the peers); RSS 2 s after: %.0f MB, ~12 s after: %.0f MB\n",
              sampler.peakKB / 1024.0, hwm / 1024.0, hwmBefore / 1024.0, rssAfter / 1024.0, rssLater / 1024.0);
  std::printf("system shared memory: peak %+.0f MB over before (other processes move it too)\n",
              (sampler.peakShmemKB - shmemBefore) / 1024.0);
  std::printf("descriptors: %ld before, %ld at most, %ld 2 s after the peers left\n", fdsBefore, sampler.peakFds.load(), fdsAfter);
  std::printf("CPU idle: %.0f %% of a core before, %.0f %% after\n", idleBefore * 100, idleAfter * 100);
  std::printf("honest client while the peers were at work: %s; a new client after: %s; the agent after: %s\n",
              f.servedDuring.c_str(), servedAfter.c_str(), agentAfter.c_str());
  std::printf("log: %ld bytes written while the peers were at work, %ld by the end; the first lines:\n", logAtEnd - logBefore,
              logAfter - logBefore);
  if (const char* keep = std::getenv("HOSTILE_KEEP_LOG")) fs::copy_file(ext.log, keep, fs::copy_options::overwrite_existing);
  std::ifstream log(ext.log);
  log.seekg(logBefore);
  std::string line;
  for (int i = 0; i < 6 && std::getline(log, line); ++i) std::printf("  %.160s\n", line.c_str());
  return 0;
}
