#include "platform/ipc/XPCListener.h"

#include "platform/bus/PeerBudget.h"
#include "platform/log/Log.h"
#include "platform/log/Quote.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using noctivar::platform::Log;

namespace noctivar::platform::ipc {

struct XPCListener::State : std::enable_shared_from_this<State> {
  int fd = -1;
  int wake = -1;         // the set-up thread's: a connection ended, a socket was accepted, or stop
  int acceptorWake = -1; // the acceptor's: a connection ended (a descriptor may be free), or stop
  std::atomic<bool> stopping{false};
  // Out of descriptors: the listening socket is left alone until a connection closes or `resumeAt`
  // (the acceptor's alone).
  bool starved = false;
  std::chrono::milliseconds backoff{0};
  std::chrono::steady_clock::time_point resumeAt{};
  // Peers that come and go at a small table make accepting fail and succeed again many times a
  // second. Said line by line, that would use up the process's own minute; so a shortage is said
  // once as it starts, and once as it ends (no failure for `shortageQuiet`) with its length and
  // count (the acceptor's alone).
  struct Shortage {
    std::chrono::steady_clock::time_point first, last;
    std::size_t failures = 0;
  };
  std::optional<Shortage> shortage;
  Delegate delegate;
  Limits limits;
  HostProgram host;
  // A process of the program found has connected (a named one is the host from the start): only
  // then is the host known, and the windows of other programs' peers no longer served as its.
  // Set only where connections are set up; the peers accepted before it hold it, and are ordinary
  // from the moment it is set.
  std::shared_ptr<std::atomic<bool>> hostConnected = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex lock;
  struct Accepted {
    std::shared_ptr<XPCConnection> connection;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Accepted> connections;
  std::thread thread;   // sets connections up, closes silent ones, forgets closed ones
  std::thread acceptor; // only accepts

  // Sockets accepted and not yet set up. A thread of its own empties the backlog into it as fast as
  // accept returns, whatever setting a connection up costs (far more: a thread, sd-bus, the
  // delegate), so that the backlog never fills and turns a connect away (a client that connects
  // without blocking gets EAGAIN then, the host's too), and so that who waits is seen: the host's
  // are set up first, the others a program at a time, the one with the fewest waiting first.
  // Ordinary peers that connect faster than connections are set up lose their own oldest sockets
  // here, rather than everyone waiting seconds in a kernel queue of thousands. Programs, not
  // processes: a peer that starts a process per connect, or many that connect again as soon as
  // they are closed, each have one socket waiting, and would be told apart from an honest
  // newcomer by nothing else.
  std::mutex waitingLock;
  struct Waiting {
    int client = -1;
    ucred cred{};
    std::string program;
    bool isHost = false;
    // An ordinary peer's socket counts in the ordinary peers' budget, never in the host's half.
    std::unique_ptr<PeerBudget::Hold> hold;
  };
  std::deque<Waiting> waiting; // guarded by waitingLock
  // The programs of the last sockets accepted, and how many of them each has (guarded by
  // waitingLock). More programs flooding than sockets may wait have one waiting each, as an honest
  // newcomer has: what tells them apart then is how often they connect.
  static constexpr std::size_t arrivalsKept = 256;
  std::deque<std::string> arrivals;
  std::unordered_map<std::string, std::size_t> arrivalsOf;

  void arrived(const std::string& program) {
    arrivals.push_back(program);
    ++arrivalsOf[program];
    if (arrivals.size() <= arrivalsKept) return;
    if (auto it = arrivalsOf.find(arrivals.front()); --it->second == 0) arrivalsOf.erase(it);
    arrivals.pop_front();
  }

  // Connections the listener let go of end on a thread of their own: ending one waits for its
  // thread, which may be in the middle of a request, and the listener must never wait for a peer.
  std::mutex reapLock;
  std::condition_variable reapWanted;
  std::vector<std::shared_ptr<XPCConnection>> toReap; // guarded by reapLock
  bool reaperStopping = false;                        // guarded by reapLock
  std::thread reaper;

  ~State() {
    for (auto& w : waiting) ::close(w.client);
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    if (acceptorWake >= 0) ::close(acceptorWake);
  }

  void reap(std::vector<std::shared_ptr<XPCConnection>> dropped) {
    if (dropped.empty()) return;
    {
      std::lock_guard g(reapLock);
      for (auto& c : dropped) toReap.push_back(std::move(c));
    }
    reapWanted.notify_one();
  }
  // One connection, handed over whole: a braced list would keep a copy on the caller's side until
  // the call returned, and were the reaper done by then, the listener would end the connection.
  void reap(std::shared_ptr<XPCConnection> dropped) {
    std::vector<std::shared_ptr<XPCConnection>> one;
    one.push_back(std::move(dropped));
    reap(std::move(one));
  }

  void reapLoop() {
    std::unique_lock g(reapLock);
    for (;;) {
      reapWanted.wait(g, [&] { return reaperStopping || !toReap.empty(); });
      if (toReap.empty()) return;
      auto batch = std::move(toReap);
      toReap.clear();
      g.unlock();
      batch.clear();
      g.lock();
    }
  }

  void forget(const XPCConnection* connection) {
    std::vector<std::shared_ptr<XPCConnection>> dropped;
    {
      std::lock_guard g(lock);
      auto it = std::find_if(connections.begin(), connections.end(), [&](auto& c) { return c.connection.get() == connection; });
      if (it != connections.end()) {
        dropped.push_back(std::move(it->connection));
        connections.erase(it);
      }
    }
    reap(std::move(dropped));
  }

  // Drops closed connections; returns how many stay open.
  std::size_t pruneLocked(std::vector<std::shared_ptr<XPCConnection>>& closed) {
    auto firstClosed = std::stable_partition(connections.begin(), connections.end(), [](auto& c) { return c.connection->isValid(); });
    for (auto it = firstClosed; it != connections.end(); ++it) closed.push_back(std::move(it->connection));
    connections.erase(firstClosed, connections.end());
    return connections.size();
  }

  // Closes connections that never sent a request in time; returns the wait until the next deadline.
  int closeSilent() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<XPCConnection>> silent;
    auto next = std::chrono::steady_clock::time_point::max();
    {
      std::lock_guard g(lock);
      for (auto& c : connections) {
        if (!c.connection->isValid() || c.connection->hasReceivedRequest()) continue;
        const auto deadline = c.at + limits.silentTimeout;
        if (deadline <= now) silent.push_back(c.connection);
        else next = std::min(next, deadline);
      }
    }
    for (auto& c : silent) {
      Log::host().peerCaused().error("xpc: closed a connection that sent no request within " +
                        std::to_string(limits.silentTimeout.count()) + " ms");
      c->invalidate();
    }
    if (next == std::chrono::steady_clock::time_point::max()) return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::min<long long>(wait, 60'000));
  }

  // Wakes the loop to forget the connections that have closed (their descriptors are let go then).
  void connectionEnded() {
    signal(wake);
    signal(acceptorWake);
  }

  static void signal(int eventfd) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventfd, &one, sizeof one);
  }

  // Accepts every pending connection (at most a few hundred a round, so that closed connections are
  // still forgotten in between); past PeerBudget::waitingLimit() ordinary ones waiting, or when the
  // ordinary peers' budget has no room for one more, the oldest socket of the program with the most
  // waiting is closed.
  void drainBacklog() {
    const std::size_t limit = PeerBudget::shared().waitingLimit();
    std::lock_guard g(waitingLock);
    const std::size_t before = waiting.size();
    std::size_t ordinary = static_cast<std::size_t>(std::count_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return !w.isHost; }));
    std::size_t shed = 0;
    std::string shedFrom;
    for (int i = 0; i < 512; ++i) {
      // The listening socket is non-blocking: a peer that left between poll and accept costs nothing.
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          // The pending peer stays pending; accepting again at once would only spin.
          const auto now = std::chrono::steady_clock::now();
          if (!shortage) {
            Log::host().error(std::string("xpc: cannot accept connections for now: ") + std::strerror(error) +
                              "; waiting for a connection to close");
            shortage = Shortage{now, now, 0};
          }
          shortage->last = now;
          ++shortage->failures;
          starved = true;
          backoff = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(50)),
                                                        std::chrono::seconds(1));
          resumeAt = std::chrono::steady_clock::now() + backoff;
        }
        break;
      }
      starved = false;
      backoff = std::chrono::milliseconds(0);
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        Log::host().peerCaused().error("xpc: refused a connection from uid=" + std::to_string(cred.uid));
        ::close(client);
        continue;
      }
      std::string program = HostProgram::pathOf(cred.pid);
      const bool isHost = host.is(program);
      auto hold = isHost ? nullptr : PeerBudget::shared().holdWaiting();
      const bool roomy = isHost || hold;
      if (!isHost) arrived(program);
      waiting.push_back({client, cred, std::move(program), isHost, std::move(hold)});
      if (isHost || (++ordinary <= limit && roomy)) continue;
      shedFrom = shedOne();
      --ordinary;
      ++shed;
    }
    if (waiting.size() != before || shed) signal(wake);
    if (shed)
      Log::host().peerCaused().error("xpc: closed " + std::to_string(shed) + " new connection" + (shed == 1 ? "" : "s") +
                                     " before setting them up: peers connect faster than connections are set up (" +
                                     (shedFrom.empty() ? std::string("peers whose program cannot be read") : quoted(shedFrom)) +
                                     " had the most waiting)");
  }

  // How many ordinary sockets of the program of `w` wait, how many of the last accepted were its,
  // and how many of its process wait (waitingLock held). Within a program its processes take turns
  // too, so that an honest peer of the program a flood runs still comes before the processes that
  // flood.
  std::tuple<std::size_t, std::size_t, std::size_t> waitingOf(const Waiting& w) const {
    std::size_t program = 0, process = 0;
    for (const Waiting& other : waiting)
      if (!other.isHost && other.program == w.program) {
        ++program;
        process += other.cred.pid == w.cred.pid;
      }
    const auto recent = arrivalsOf.find(w.program);
    return {program, recent == arrivalsOf.end() ? 0 : recent->second, process};
  }

  // Closes the oldest waiting ordinary socket of the program with the most waiting (of those, the
  // one that connected most; of its processes, the one with the most waiting); returns the program
  // (waitingLock held). The newest, if the budget had no room for it, takes its place there.
  std::string shedOne() {
    auto victim = waiting.end();
    std::tuple<std::size_t, std::size_t, std::size_t> most{0, 0, 0};
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->isHost) continue;
      if (const auto count = waitingOf(*it); count > most) victim = it, most = count;
    }
    std::string program = std::move(victim->program);
    auto hold = std::move(victim->hold);
    ::close(victim->client);
    waiting.erase(victim);
    if (!waiting.empty() && !waiting.back().isHost && !waiting.back().hold) waiting.back().hold = std::move(hold);
    return program;
  }

  // The next socket to set up: the host's first, else the oldest of the program with the fewest
  // waiting (as waitingOf orders them), so that a flood from one program does not hold back the
  // others.
  std::optional<Waiting> takeWaiting() {
    std::lock_guard g(waitingLock);
    auto next = std::find_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return w.isHost; });
    if (next == waiting.end()) {
      std::tuple<std::size_t, std::size_t, std::size_t> fewest{SIZE_MAX, SIZE_MAX, SIZE_MAX};
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (const auto count = waitingOf(*it); count < fewest) next = it, fewest = count;
    }
    if (next == waiting.end()) return std::nullopt;
    Waiting w = std::move(*next);
    waiting.erase(next);
    return w;
  }

  // Sets up a few waiting connections, then looks at the rest of its work again.
  void serveWaiting() {
    for (int i = 0; i < 16 && !stopping; ++i) {
      auto w = takeWaiting();
      if (!w) return;
      setUp(std::move(*w));
    }
  }

  void setUp(Waiting w) {
    const int client = w.client;
    const ucred cred = w.cred;
    const std::string& program = w.program;
    const bool isHost = w.isHost;
    std::vector<std::shared_ptr<XPCConnection>> closed;
    std::shared_ptr<XPCConnection> evicted;
    bool evictedWaits = false;
    {
      std::lock_guard g(lock);
      const std::size_t open = pruneLocked(closed);
      reap(std::move(closed));
      const std::size_t hostSeats = static_cast<std::size_t>(
          std::count_if(connections.begin(), connections.end(), [](auto& c) { return c.connection->isHost(); }));
      // The newcomer's own side is full: the host's half of the seats or of the descriptors, or the
      // ordinary peers' descriptors. Only a connection of its own side can make room then.
      const bool hostSeatsFull = isHost && hostSeats >= limits.maxConnections / 2;
      const bool sideFull = hostSeatsFull || !PeerBudget::shared().hasRoomForPeer(isHost);
      const bool seated = open >= limits.maxConnections;
      if (seated || sideFull) {
        // Make room by closing a connection that holds no window and has been idle longest, so that
        // silent peers cannot keep a new client out: the host's that hold no window give way to the
        // host's newcomers like any other, but an ordinary peer never closes a connection of the
        // host's. A connection waiting on a reply is not idle: it goes only when every other one
        // waits too (then the one waiting longest). A newcomer counts as waiting on its first reply
        // for as long as one message may take, so that a peer still connecting is not taken for
        // idle. Connections that hold a window keep their seat.
        const auto now = std::chrono::steady_clock::now();
        std::shared_ptr<XPCConnection> idlest;
        for (auto& c : connections) {
          const bool otherSide = c.connection->isHost() != isHost;
          if ((otherSide && (sideFull || !isHost)) || c.connection->holdsResources()) continue;
          const bool waits = c.connection->awaitsReply() ||
                             (!c.connection->hasReceivedRequest() && now - c.at < limits.messageTimeout);
          if (!idlest || (waits != evictedWaits ? !waits : c.connection->lastActiveTime() < idlest->lastActiveTime())) {
            idlest = c.connection;
            evictedWaits = waits;
          }
        }
        if (!idlest) {
          const std::string why =
              !sideFull       ? std::to_string(limits.maxConnections) + " connections are open"
              : hostSeatsFull ? "the host's connections hold their half of the seats (" + std::to_string(hostSeats) + ")"
              : isHost        ? "the host's half of the descriptors is full (" +
                             std::to_string(PeerBudget::shared().hostDescriptorLimit().value_or(0)) + ")"
                              : "the peers hold all the descriptors they may (" + std::to_string(PeerBudget::shared().descriptorLimit()) + ")";
          Log::host().peerCaused().error("xpc: refused a connection" + std::string(isHost ? " of the host" : "") + ": " + why);
          ::close(client);
          return;
        }
        evicted = idlest;
      }
    }
    if (evicted) {
      Log::host().peerCaused().error(std::string("xpc: closed the ") + (evicted->isHost() ? "host's " : "") + "connection " +
                        (evictedWaits ? "waiting longest on a reply" : "idle longest") + " (pid=" +
                        std::to_string(evicted->processIdentifier()) + ") to make room for a new one");
      evicted->evict();
      forget(evicted.get());
      reap(std::move(evicted));
    }
    std::shared_ptr<XPCConnection> connection;
    try {
      const bool hostKnown = host.named() || *hostConnected;
      connection = XPCConnection::accept(client, limits.messageTimeout,
                                         {.host = isHost, .hostKnown = isHost || hostKnown ? nullptr : hostConnected, .program = program});
      if (isHost && !hostKnown) {
        *hostConnected = true;
        Log::host().notice("xpc: the host is " + host.path() + ", found at start: a process of it (pid " + std::to_string(cred.pid) +
                           ") has connected, and from now on only its processes' windows are served as the host's");
      }
      connection->setEndHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->connectionEnded();
      });
    } catch (const std::exception& e) {
      Log::PeerScope scope(!isHost); // peers that connect again and again must not use up the process's minute
      Log::host().error(std::string("xpc: cannot set up a connection: ") + e.what());
      return;
    }
    {
      std::lock_guard g(lock);
      connections.push_back({connection, std::chrono::steady_clock::now()});
    }
    bool accepted;
    {
      // What is said of a peer's connection as it is taken or turned away is the peers'.
      Log::PeerScope scope(!isHost);
      accepted = delegate && delegate(connection);
    }
    if (!accepted) {
      connection->invalidate();
      forget(connection.get());
      reap(std::move(connection));
    }
  }

  // Says the end of a shortage once accepting works again and has not failed for `shortageQuiet`;
  // returns how long to wait for that (-1: no shortage, or accepting still fails).
  int endShortage(std::chrono::steady_clock::time_point now) {
    if (!shortage || starved) return -1;
    const auto end = shortage->last + limits.shortageQuiet;
    if (now < end) return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1);
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(shortage->last - shortage->first);
    char text[160];
    std::snprintf(text, sizeof text, "xpc: accepting connections again: out of descriptors %zu time%s over %.1f s", shortage->failures,
                  shortage->failures == 1 ? "" : "s", static_cast<double>(lasted.count()) / 1000.0);
    Log::host().notice(text);
    shortage.reset();
    return -1;
  }

  // The acceptor: empties the backlog whenever it has a connection; out of descriptors, it rests
  // until a connection closes or a moment has passed.
  void acceptLoop() {
    while (!stopping) {
      const auto now = std::chrono::steady_clock::now();
      const bool resting = starved && now < resumeAt;
      if (starved && !resting) {
        // Rested, and no peer waits to be accepted (the one refused left): the shortage fails no one now.
        pollfd pending{fd, POLLIN, 0};
        if (::poll(&pending, 1, 0) == 0) starved = false;
      }
      int timeoutMs = endShortage(now);
      if (resting) {
        const int rest = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(resumeAt - now).count() + 1);
        timeoutMs = timeoutMs < 0 ? rest : std::min(timeoutMs, rest);
      }
      pollfd fds[2] = {{resting ? -1 : fd, POLLIN, 0}, {acceptorWake, POLLIN, 0}};
      if (::poll(fds, 2, timeoutMs) < 0) {
        if (errno == EINTR) continue;
        Log::host().error(std::string("xpc: listener stopped: cannot wait for connections: ") + std::strerror(errno));
        break;
      }
      if (stopping) break;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(acceptorWake, &count, sizeof count);
        // A connection closed: a descriptor may be free again.
        resumeAt = std::chrono::steady_clock::now();
      }
      if (fds[0].revents & POLLIN) drainBacklog();
      if (fds[0].revents & ~POLLIN) {
        Log::host().error("xpc: listener stopped: the listening socket failed");
        break;
      }
    }
  }

  // The set-up thread: sets up what the acceptor took, forgets closed connections, closes silent ones.
  void loop() {
    while (!stopping) {
      const int timeoutMs = closeSilent();
      pollfd wakeUp{wake, POLLIN, 0};
      if (::poll(&wakeUp, 1, timeoutMs) < 0) {
        if (errno == EINTR) continue;
        Log::host().error(std::string("xpc: listener stopped: cannot wait for connections: ") + std::strerror(errno));
        break;
      }
      if (stopping) break;
      if (wakeUp.revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
        std::vector<std::shared_ptr<XPCConnection>> closed;
        {
          std::lock_guard g(lock);
          pruneLocked(closed);
        }
        reap(std::move(closed));
      }
      serveWaiting();
      std::lock_guard g(waitingLock);
      if (!waiting.empty()) signal(wake); // more than a round's worth: look again after the rest
    }
  }
};

XPCListener::XPCListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<XPCListener> XPCListener::adopt(int fd) {
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    throw std::system_error(ENOTSOCK, std::generic_category(), "descriptor " + std::to_string(fd) + " is no stream socket");
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
    throw std::system_error(EINVAL, std::generic_category(), "descriptor " + std::to_string(fd) + " is not listening");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    throw std::system_error(errno, std::generic_category(), "descriptor " + std::to_string(fd) + " cannot be made non-blocking");
  auto state = std::make_shared<State>();
  state->host = HostProgram::ofThisProcess();
  state->fd = fd;
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state->acceptorWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without them the listener could never be told to stop.
  if (state->wake < 0 || state->acceptorWake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return std::unique_ptr<XPCListener>(new XPCListener(std::move(state)));
}

std::unique_ptr<XPCListener> XPCListener::bind(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Replace a socket left behind by an earlier run, never any other kind of file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, SOMAXCONN) < 0) {
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "listen on " + path);
  }
  return adopt(fd);
}

XPCListener::~XPCListener() {
  state_->stopping = true;
  State::signal(state_->wake);
  State::signal(state_->acceptorWake);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  if (state_->thread.joinable()) state_->thread.join();
  std::vector<State::Accepted> connections;
  {
    std::lock_guard g(state_->lock);
    connections.swap(state_->connections);
  }
  connections.clear();
  {
    std::lock_guard g(state_->reapLock);
    state_->reaperStopping = true;
  }
  state_->reapWanted.notify_one();
  if (state_->reaper.joinable()) state_->reaper.join();
}

void XPCListener::setDelegate(Delegate delegate) { state_->delegate = std::move(delegate); }
void XPCListener::setHostProgram(HostProgram host) {
  state_->host = std::move(host);
  state_->hostConnected = std::make_shared<std::atomic<bool>>(false);
}
void XPCListener::setLimits(Limits limits) { state_->limits = limits; }

void XPCListener::resume() {
  if (state_->thread.joinable()) return;
  state_->reaper = std::thread([s = state_] { s->reapLoop(); });
  state_->thread = std::thread([s = state_] { s->loop(); });
  state_->acceptor = std::thread([s = state_] { s->acceptLoop(); });
}

std::size_t XPCListener::connectionCount() const {
  std::lock_guard g(state_->lock);
  std::size_t n = 0;
  for (auto& c : state_->connections) n += c.connection->isValid() ? 1 : 0;
  return n;
}

} // namespace noctivar::platform::ipc
