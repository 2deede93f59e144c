// What the extension keeps after long use, and what bursts of notifications cost it. Starts a real
// noctivar-extension (render server: a sink that reads and drops every commit) and either
//
//   extension_churn pairs [--pairs N] [--every K] [--size WxH] [--same-id] [--dwell S] [--trim]
//                         [--smaps DIR] [--hold S]
//     acquires and invalidates windows N times (a new id each time unless --same-id; each window
//     kept S seconds) and prints the extension's resident memory, threads and descriptors after
//     0, K, 2K, ... pairs; --trim then has its malloc give back what is free (through gdb) and
//     prints malloc_stats before and after; --smaps keeps /proc/PID/smaps at each report; --hold
//     keeps the connection open S seconds at the end (to end a profiled extension meanwhile);
//
//   extension_churn cycles [--rounds R] [--cycles N] [--killed K] [--size WxH] [--grow WxH] [--trim]
//                          [--peers P] [--after S] [--smaps DIR]
//     R rounds of N cycles: the agent acquires a window (a new id, on one of three displays), updates
//     it to the --grow size, asks for a snapshot and invalidates it, while K ordinary peers per round
//     (another program) each send a request (a snapshot, a large decode) and
//     are closed before the reply, as a peer killed mid-request. With --peers, P ordinary peers (a
//     process each) run N cycles each at once instead of the agent (a refused acquire is counted,
//     not fatal: the peers share one budget). Prints the extension's resident memory (anonymous
//     part), threads and descriptors at the start and after each round, once the agent holds only
//     its first window (64x36) again, and S seconds after the last round (default 0: no line);
//
//   extension_churn windows [--windows N] [--size WxH] [--beside] [--after S] [--smaps DIR]
//     the agent keeps one 64x36 window, then acquires N windows of the --size (default 3840x2160)
//     one after another, each drawn once (its snapshot is a picture of that size) and invalidated.
//     The kept window is on the large windows' display, so the first one supersedes it and nothing
//     renders between them, or with --beside on a display of its own, rendering throughout. Prints
//     the resident memory at the start, when the last window has ended and S seconds later
//     (default 30), and the largest anonymous mappings then;
//
//   extension_churn burst next-scene|settings-changed [--count N] [--settings-mb M] [--size WxH]
//     acquires one window, then posts N notifications on the session bus as the app does, waits
//     until the extension's log and reads are quiet for 5 s, and prints the process CPU it took
//     beyond the same time left alone, the scene restarts its log reports and the bytes it read
//     (settings.json of M MB: a settings read is M MB).
//
// All take [--extension PATH] (another build), [--scene ID] and [--keep] (the extension's log
// stays). Run it under dbus-run-session; not part of the suite.
#include "LogLines.h"
#include "ToolStart.h"
#include "tests/support/AgentWire.h"
#include "tests/support/ForeignPeer.h"
#include "tests/support/RawWire.h"

#include "platform/ipc/XPCConnection.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "platform/objc/Values.h"
#include "platform/surface/Surface.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace noctivar::platform;
using namespace std::chrono_literals;

namespace {

// A render server that takes every context and drops its commits and their descriptors at once, so
// that tens of thousands of windows cost this process nothing.
class RenderSink {
public:
  explicit RenderSink(std::string path) : path_(std::move(path)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    thread_ = std::thread([this] { run(); });
  }
  ~RenderSink() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

private:
  void run() {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    std::vector<char> buffer(1 << 20), control(CMSG_SPACE(sizeof(int) * 253));
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        if (::recvmsg(fds[i].fd, &msg, MSG_CMSG_CLOEXEC) <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h))
          if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS)
            for (std::size_t k = 0; k < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++k)
              ::close(reinterpret_cast<int*>(CMSG_DATA(h))[k]);
      }
      std::erase_if(fds, [](const pollfd& p) { return p.fd < 0; });
      if (fds[0].revents)
        if (int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) fds.push_back({c, POLLIN, 0});
      for (auto& p : fds) p.revents = 0;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Options {
  std::string mode, notification, extension = EXTENSION_PATH, scene = "pipes";
  long pairs = 40000, every = 10000, count = 2000;
  double width = 64, height = 36, settingsMB = 0;
  double growWidth = 1920, growHeight = 1080;
  long rounds = 3, cycles = 3600, killed = 300;
  bool sameID = false, trim = false, keep = false;
  std::string smaps; // folder for /proc/PID/smaps at each report
  double hold = 0;   // seconds the connection stays open after the pairs
  long windows = 10;
  long peers = 0;
  bool beside = false;
  double after = -1; // seconds between the last window's end and the last report (windows: 30)
  double dwell = 0;  // seconds a window stays acquired
};

objc::Id creation(const Options& o) { return noctivar::testing::windowRequest(o.width, o.height, 1.0, 1); }

std::shared_ptr<ipc::XPCConnection> connectTo(const std::string& socket) {
  auto c = ipc::XPCConnection::connect(socket);
  c->setRemoteObjectInterface(noctivar::testing::agentInterface());
  c->resume();
  return c;
}

std::string windowID(long n) {
  char text[64];
  std::snprintf(text, sizeof text, "5C0FACE0-0000-4000-8000-%012ld", n);
  return text;
}

long statusKB(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

long descriptors(pid_t pid) {
  long n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Bytes the process has read so far (files and sockets alike).
double bytesRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  double value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A settings.json of about `mb` megabytes selecting `scene`: the bulk is stored values of scenes
// that do not exist, which the reader parses and keeps.
void writeSettings(const std::filesystem::path& file, const std::string& scene, double mb) {
  std::ofstream out(file);
  out << "{\"selectedSceneID\": \"" << scene << "\", \"sceneValues\": {";
  const auto target = static_cast<long>(mb * 1024 * 1024);
  for (long i = 0; out.tellp() < target; ++i) {
    out << (i ? ", " : "") << "\"retired-scene-" << i << "\": {";
    for (int k = 0; k < 8; ++k) out << (k ? ", " : "") << "\"value" << k << "\": " << (i * 8 + k) * 0.125;
    out << "}";
  }
  out << "}}";
}

struct Extension {
  pid_t pid = -1;
  std::string log;
};

Extension start(const Options& o, const std::filesystem::path& dir, const std::string& socket, const std::string& render) {
  std::vector<std::string> env = noctivar::testing::extensionEnvironment(dir, socket, render);
  env.push_back("NOCTIVAR_LOG_LEVEL=info"); // the restarts are counted in its log
  std::vector<char*> argv{const_cast<char*>(o.extension.c_str()), nullptr}, envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Extension e{-1, (dir / "extension.log").string()};
  posix_spawn_file_actions_addopen(&actions, 2, e.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (posix_spawn(&e.pid, o.extension.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) e.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; i < 6000 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  return e;
}

void report(const Options& o, pid_t pid, long pairs, const char* when = "") {
  if (o.mode == "cycles") {
    if (!o.smaps.empty())
      std::ofstream(o.smaps + "/smaps-round-" + std::to_string(pairs) + (!*when ? "" : std::strstr(when, "trim") ? "-trimmed" : "-later")) <<
          std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
    std::printf("round %ld%s: rss %.1f MB (anonymous %.1f MB), threads %ld, descriptors %ld\n", pairs, when,
                statusKB(pid, "VmRSS:") / 1024.0, statusKB(pid, "RssAnon:") / 1024.0, statusKB(pid, "Threads:"), descriptors(pid));
    std::fflush(stdout);
    return;
  }
  if (!o.smaps.empty()) // a /proc file reports no size: read it through
    std::ofstream(o.smaps + "/smaps-" + std::to_string(pairs) + (*when ? "-trimmed" : "")) <<
        std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
  std::printf("%6ld pairs%s: rss %.1f MB, threads %ld, descriptors %ld\n", pairs, when, statusKB(pid, "VmRSS:") / 1024.0,
              statusKB(pid, "Threads:"), descriptors(pid));
  std::fflush(stdout);
}

// Has the extension's malloc give back what is free (through gdb) and prints malloc_stats (each
// arena's size and use, written to the extension's standard error: its log) before and after.
void trimAndReport(const Options& o, pid_t pid, const std::string& log, long at) {
  const auto logged = std::filesystem::file_size(log);
  const std::string command = "gdb -p " + std::to_string(pid) +
                              " -batch -ex 'call (void)malloc_stats()' -ex 'call (int)malloc_trim(0)'"
                              " -ex 'call (void)malloc_stats()' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return;
  report(o, pid, at, " after malloc_trim");
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(logged));
  std::printf("malloc_stats before and after the trim:\n%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
}

int pairs(const Options& o, ipc::XPCConnection& c, pid_t pid, const std::string& log) {
  std::this_thread::sleep_for(3s); // the start-up warm-up
  report(o, pid, 0);
  for (long n = 1; n <= o.pairs; ++n) {
    const auto id = noctivar::testing::wallpaperID(windowID(o.sameID ? 0 : n));
    auto acquired = c.call("acquireWithId:request:reply:", {id, creation(o)}, 20s);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.dwell));
    auto invalidated = c.call("invalidateWithId:reply:", {id}, 20s);
    if (acquired.error || invalidated.error) {
      std::fprintf(stderr, "pair %ld failed: %s\n", n, (acquired.error ? *acquired.error : *invalidated.error).c_str());
      return 1;
    }
    if (n % o.every == 0 || n == o.pairs) {
      std::this_thread::sleep_for(1s); // stopped renderers finish
      report(o, pid, n);
    }
  }
  if (o.trim) trimAndReport(o, pid, log, o.pairs);
  return 0;
}

// A peer of another program that sends one request and is gone before its reply, as one killed
// mid-request would be.
void killedMidRequest(const std::string& socket, long n) {
  using namespace noctivar::testing;
  static const std::string decode =
      wireRequest("provideSettingsViewModelsWithContentTypes:reply:", wireManyReferences(200'000), std::nullopt, 0);
  const std::string request =
      n % 2 ? wireRequest("snapshotWithId:reply:", codedArguments({wallpaperID(windowID(0))}), std::nullopt, 0) : decode;
  const int fd = ForeignPeer::shared().connect(socket);
  if (fd < 0) return;
  if (handshake(fd)) writeAll(fd, request);
  std::this_thread::sleep_for(std::chrono::milliseconds(n % 20)); // somewhere in its handling
  ::close(fd);
}

int cycles(const Options& o, ipc::XPCConnection& c, pid_t pid, const std::string& socket, const std::string& log) {
  // One acquire, update, snapshot and invalidate of a new window: served, refused (the acquire
  // answered with an error) or failed (a request got no reply; said for the agent).
  enum Outcome { served, refused, failed };
  auto cycle = [&](ipc::XPCConnection& on, long n) {
    const auto id = noctivar::testing::wallpaperID(windowID(n + 1));
    const int64_t display = 2 + n % 3;
    auto a = on.call("acquireWithId:request:reply:", {id, noctivar::testing::windowRequest(o.width, o.height, 1.0, display)}, 20s);
    auto u = on.call("updateWithId:request:reply:", {id, noctivar::testing::windowRequest(o.growWidth, o.growHeight, 1.0, display)}, 20s);
    auto s = on.call("snapshotWithId:reply:", {id}, 20s);
    auto v = on.call("invalidateWithId:reply:", {id}, 20s);
    for (auto* r : {&a, &u, &s, &v})
      if (r->error) {
        if (o.peers == 0) std::fprintf(stderr, "cycle %ld failed: %s\n", n, r->error->c_str());
        return failed;
      }
    return !a.arguments.empty() && a.arguments[0] ? served : refused;
  };
  // The one window that stays, as the agent's own.
  const auto kept = noctivar::testing::wallpaperID(windowID(0));
  if (auto r = c.call("acquireWithId:request:reply:", {kept, noctivar::testing::windowRequest(64, 36, 1.0, 1)}, 20s); r.error) {
    std::fprintf(stderr, "acquire failed: %s\n", r.error->c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s); // the start-up warm-up
  report(o, pid, 0);
  long n = 0;
  for (long round = 1; round <= o.rounds; ++round) {
    std::atomic<bool> running{true};
    std::thread peers([&] {
      const auto every = std::chrono::duration<double>(0.02);
      for (long k = 0; k < o.killed && running; ++k) {
        killedMidRequest(socket, round * o.killed + k);
        std::this_thread::sleep_for(every);
      }
    });
    if (o.peers > 0) {
      std::atomic<long> refused{0};
      std::vector<std::thread> workers;
      for (long p = 0; p < o.peers; ++p)
        workers.emplace_back([&, p, first = n + p * o.cycles] {
          noctivar::testing::ForeignPeer process; // a process of its own, of another program
          std::shared_ptr<ipc::XPCConnection> peer;
          try {
            peer = ipc::XPCConnection::connected(process.connect(socket));
          } catch (const std::exception& e) {
            std::fprintf(stderr, "peer %ld: %s\n", p, e.what());
            return;
          }
          peer->setRemoteObjectInterface(noctivar::testing::agentInterface());
          peer->resume();
          for (long i = 0; i < o.cycles; ++i)
            if (cycle(*peer, first + i) != served) ++refused;
          peer->invalidate();
        });
      for (auto& w : workers) w.join();
      n += o.peers * o.cycles;
      std::printf("round %ld: %ld of %ld peer cycles refused or failed\n", round, refused.load(), o.peers * o.cycles);
    }
    for (long i = 0; o.peers == 0 && i < o.cycles; ++i, ++n) {
      if (cycle(c, n) == failed) {
        running = false;
        peers.join();
        return 1;
      }
    }
    running = false;
    peers.join();
    std::this_thread::sleep_for(3s); // stopped renderers finish, killed peers' connections end
    report(o, pid, round);
  }
  if (o.after > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(o.after));
    report(o, pid, o.rounds, " and the wait");
  }
  if (o.trim) trimAndReport(o, pid, log, o.rounds);
  return 0;
}

// The largest anonymous mappings of the process, in MB, largest first.
std::string largestAnonymous(pid_t pid, std::size_t count) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<long> sizes;
  std::string line;
  bool anonymous = false;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode >> path;
      anonymous = path.empty() || path == "[heap]";
    } else if (anonymous && line.rfind("Rss:", 0) == 0) {
      sizes.push_back(std::stol(line.substr(4)));
    }
  }
  std::sort(sizes.rbegin(), sizes.rend());
  std::string text;
  for (std::size_t i = 0; i < std::min(count, sizes.size()); ++i) {
    char part[32];
    std::snprintf(part, sizeof part, "%s%.1f", i ? ", " : "", sizes[i] / 1024.0);
    text += part;
  }
  return text;
}

int windows(const Options& o, ipc::XPCConnection& c, pid_t pid) {
  auto rss = [&] { return statusKB(pid, "VmRSS:") / 1024.0; };
  auto snapshotHeight = [&](const objc::Id& id) -> int64_t {
    auto r = c.call("snapshotWithId:reply:", {id}, 20s);
    auto picture = !r.error && !r.arguments.empty() && r.arguments[0] ? r.arguments[0]->reference<Surface>(8) : nullptr;
    return picture ? picture->height() : -1;
  };
  const auto kept = noctivar::testing::wallpaperID(windowID(0));
  if (auto r = c.call("acquireWithId:request:reply:", {kept, noctivar::testing::windowRequest(64, 36, 1.0, o.beside ? 2 : 1)}, 20s);
      r.error) {
    std::fprintf(stderr, "acquire failed: %s\n", r.error->c_str());
    return 1;
  }
  std::this_thread::sleep_for(3s); // the start-up warm-up
  const double start = rss();
  std::printf("start: rss %.1f MB\n", start);
  for (long n = 1; n <= o.windows; ++n) {
    const auto id = noctivar::testing::wallpaperID(windowID(n));
    if (auto r = c.call("acquireWithId:request:reply:", {id, noctivar::testing::windowRequest(o.width, o.height, 1.0, 1)}, 20s);
        r.error) {
      std::fprintf(stderr, "window %ld: acquire failed: %s\n", n, r.error->c_str());
      return 1;
    }
    const auto asked = std::chrono::steady_clock::now();
    while (snapshotHeight(id) != static_cast<int64_t>(o.height)) {
      if (std::chrono::steady_clock::now() - asked > 120s) {
        std::fprintf(stderr, "window %ld: no frame in 120 s\n", n);
        return 1;
      }
      std::this_thread::sleep_for(50ms);
    }
    const double drawn = rss();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    c.call("invalidateWithId:reply:", {id}, 20s);
    std::printf("window %ld drawn after %.2f s: rss %.1f MB\n", n, seconds, drawn);
  }
  std::this_thread::sleep_for(1s); // the last renderer's queue ends
  const double ended = rss();
  std::printf("ended: rss %.1f MB (%.2fx)\n", ended, ended / start);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.after));
  const double later = rss();
  std::printf("%.0f s later: rss %.1f MB (%.2fx); largest anonymous mappings (MB): %s\n", o.after, later, later / start,
              largestAnonymous(pid, 4).c_str());
  if (!o.smaps.empty())
    std::ofstream(o.smaps + "/smaps-windows") << std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
  return 0;
}

int burst(const Options& o, ipc::XPCConnection& c, pid_t pid, const std::string& log) {
  auto acquired = c.call("acquireWithId:request:reply:", {noctivar::testing::wallpaperID(windowID(1)), creation(o)}, 20s);
  if (acquired.error) {
    std::fprintf(stderr, "acquire failed: %s\n", acquired.error->c_str());
    return 1;
  }
  std::this_thread::sleep_for(4s);
  // The window's own cost while left alone, over as long as the burst will be watched.
  auto quietCost = [&](std::chrono::duration<double> span) {
    const double cpu0 = cpuSeconds(pid);
    std::this_thread::sleep_for(span);
    return (cpuSeconds(pid) - cpu0) / span.count();
  };
  const double idlePerSecond = quietCost(5s);
  const long restarts0 = noctivar::tools::linesWith(log, "restarting");
  const double cpu0 = cpuSeconds(pid), read0 = bytesRead(pid);
  const auto t0 = std::chrono::steady_clock::now();
  auto& center = DbusNotificationCenter::shared();
  for (long i = 0; i < o.count; ++i)
    if (center.post(o.notification) != 0) return 1;
  const double posting = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Done when for 5 s neither the log has moved (a restart may wait for the GPU without a line)
  // nor more than 64 KB were read (a settings read logs nothing).
  auto size = std::filesystem::file_size(log);
  double read = bytesRead(pid);
  auto settled = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - settled < 5s) {
    std::this_thread::sleep_for(250ms);
    const auto now = std::filesystem::file_size(log);
    const double readNow = bytesRead(pid);
    if (now != size || readNow - read > 64 * 1024) settled = std::chrono::steady_clock::now();
    size = now;
    read = readNow;
  }
  const double wall = std::chrono::duration<double>(settled - t0).count();
  const double cpu = cpuSeconds(pid) - cpu0 -
                     idlePerSecond * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld %s in %.3f s: %.2f s of CPU beyond the window's own (%.2f s/s), %ld restarts, %.1f MB read, "
              "settled after %.2f s\n",
              o.count, o.notification.c_str(), posting, cpu, idlePerSecond, noctivar::tools::linesWith(log, "restarting") - restarts0,
              (bytesRead(pid) - read0) / (1024 * 1024), wall);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (!noctivar::tools::startTool()) return 1;
  Options o;
  int i = 1;
  if (i < argc) o.mode = argv[i++];
  if (o.mode == "burst" && i < argc) o.notification = std::string("com.noctivar.") + argv[i++];
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--pairs") o.pairs = std::atol(next());
    else if (a == "--every") o.every = std::atol(next());
    else if (a == "--count") o.count = std::atol(next());
    else if (a == "--settings-mb") o.settingsMB = std::atof(next());
    else if (a == "--size") std::sscanf(next(), "%lfx%lf", &o.width, &o.height);
    else if (a == "--same-id") o.sameID = true;
    else if (a == "--trim") o.trim = true;
    else if (a == "--keep") o.keep = true; // the folder with the extension's log stays
    else if (a == "--smaps") o.smaps = next();
    else if (a == "--hold") o.hold = std::atof(next());
    else if (a == "--dwell") o.dwell = std::atof(next());
    else if (a == "--rounds") o.rounds = std::atol(next());
    else if (a == "--cycles") o.cycles = std::atol(next());
    else if (a == "--killed") o.killed = std::atol(next());
    else if (a == "--windows") o.windows = std::atol(next());
    else if (a == "--peers") o.peers = std::atol(next());
    else if (a == "--beside") o.beside = true;
    else if (a == "--after") o.after = std::atof(next());
    else if (a == "--grow") std::sscanf(next(), "%lfx%lf", &o.growWidth, &o.growHeight);
    else if (a == "--extension") o.extension = next();
    else if (a == "--scene") o.scene = next();
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.mode == "windows" && o.width == 64 && o.height == 36) o.width = 3840, o.height = 2160;
  if (o.after < 0) o.after = o.mode == "windows" ? 30 : 0;
  if (o.mode != "pairs" && o.mode != "burst" && o.mode != "cycles" && o.mode != "windows") {
    std::fprintf(stderr, "usage: extension_churn pairs|cycles|windows|burst next-scene|burst settings-changed [options]\n");
    return 2;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("extension-churn-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "shared");
  if (o.settingsMB > 0)
    writeSettings(dir / "shared" / "settings.json", o.scene, o.settingsMB);
  else
    std::ofstream(dir / "shared" / "settings.json") << "{\"selectedSceneID\": \"" << o.scene << "\"}";
  int status = 1;
  {
    RenderSink sink((dir / "render").string());
    const std::string socket = (dir / "extension.sock").string();
    Extension e = start(o, dir, socket, sink.path());
    if (e.pid > 0) {
      auto c = connectTo(socket);
      status = o.mode == "pairs"    ? pairs(o, *c, e.pid, e.log)
               : o.mode == "cycles" ? cycles(o, *c, e.pid, socket, e.log)
               : o.mode == "windows" ? windows(o, *c, e.pid)
                                    : burst(o, *c, e.pid, e.log);
      // A profiler's view of what the connection holds: end the extension meanwhile.
      std::this_thread::sleep_for(std::chrono::duration<double>(o.hold));
      c.reset();
      ::kill(e.pid, SIGKILL);
      ::waitpid(e.pid, nullptr, 0);
    }
  }
  if (status || o.keep) std::fprintf(stderr, "extension log: %s\n", (dir / "extension.log").string().c_str());
  else std::filesystem::remove_all(dir);
  return status;
}
