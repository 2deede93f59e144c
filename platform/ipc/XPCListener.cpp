#include "platform/ipc/XPCListener.h"

#include "platform/bus/PeerBudget.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using noctivar::platform::Log;

namespace noctivar::platform::ipc {

struct XPCListener::State : std::enable_shared_from_this<State> {
  int fd = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  // Out of descriptors: the listener is left alone until a connection closes or `resumeAt`.
  bool starved = false;
  std::chrono::milliseconds backoff{0};
  std::chrono::steady_clock::time_point resumeAt{};
  Delegate delegate;
  Limits limits;
  HostProgram host;
  mutable std::mutex lock;
  struct Accepted {
    std::shared_ptr<XPCConnection> connection;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Accepted> connections;
  std::thread thread;

  // Connections the listener let go of end on a thread of their own: ending one waits for its
  // thread, which may be in the middle of a request, and the listener must never wait for a peer.
  std::mutex reapLock;
  std::condition_variable reapWanted;
  std::vector<std::shared_ptr<XPCConnection>> toReap; // guarded by reapLock
  bool reaperStopping = false;                        // guarded by reapLock
  std::thread reaper;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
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
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  void acceptOne() {
    // The listening socket is non-blocking: a peer that left between poll and accept costs nothing.
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // The pending peer stays pending; accepting again at once would only spin.
        if (!starved)
          Log::host().error(std::string("xpc: cannot accept connections for now: ") + std::strerror(error) +
                            "; waiting for a connection to close");
        starved = true;
        backoff = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(50)),
                                                      std::chrono::seconds(1));
        resumeAt = std::chrono::steady_clock::now() + backoff;
      }
      return;
    }
    if (starved) Log::host().error("xpc: accepting connections again");
    starved = false;
    backoff = std::chrono::milliseconds(0);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      Log::host().peerCaused().error("xpc: refused a connection from uid=" + std::to_string(cred.uid));
      ::close(client);
      return;
    }
    const std::string program = HostProgram::pathOf(cred.pid);
    const bool isHost = host.runs(cred.pid);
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
        // silent peers cannot keep a new client out, whoever they are: the host's that hold no window
        // give way like any other. A connection waiting on a reply is not idle: it goes only when
        // every other one waits too (then the one waiting longest). A newcomer counts as waiting on
        // its first reply for as long as one message may take, so that a peer still connecting is
        // not taken for idle. Connections that hold a window keep their seat.
        const auto now = std::chrono::steady_clock::now();
        std::shared_ptr<XPCConnection> idlest;
        for (auto& c : connections) {
          if ((sideFull && c.connection->isHost() != isHost) || c.connection->holdsResources()) continue;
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
      connection = XPCConnection::accept(client, limits.messageTimeout,
                                         {.host = isHost, .windowsServedAsHost = isHost || !host.known(), .program = program});
      connection->setEndHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->connectionEnded();
      });
    } catch (const std::exception& e) {
      Log::host().error(std::string("xpc: cannot set up a connection: ") + e.what());
      return;
    }
    {
      std::lock_guard g(lock);
      connections.push_back({connection, std::chrono::steady_clock::now()});
    }
    bool accepted = delegate && delegate(connection);
    if (!accepted) {
      connection->invalidate();
      forget(connection.get());
      reap(std::move(connection));
    }
  }

  void loop() {
    while (!stopping) {
      int timeoutMs = closeSilent();
      const auto now = std::chrono::steady_clock::now();
      const bool resting = starved && now < resumeAt;
      if (resting) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resumeAt - now).count() + 1;
        timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
      }
      pollfd fds[2] = {{resting ? -1 : fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, timeoutMs) < 0) {
        if (errno == EINTR) continue;
        Log::host().error(std::string("xpc: listener stopped: cannot wait for connections: ") + std::strerror(errno));
        break;
      }
      if (stopping) break;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
        std::vector<std::shared_ptr<XPCConnection>> closed;
        {
          std::lock_guard g(lock);
          pruneLocked(closed);
        }
        reap(std::move(closed));
        // A connection closed: a descriptor may be free again.
        resumeAt = std::chrono::steady_clock::now();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        acceptOne();
      } else if (fds[0].revents) {
        Log::host().error("xpc: listener stopped: the listening socket failed");
        break;
      }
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
  // Without it the listener could never be told to stop.
  if (state->wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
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
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(state_->wake, &one, sizeof one);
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
void XPCListener::setHostProgram(HostProgram host) { state_->host = std::move(host); }
void XPCListener::setLimits(Limits limits) { state_->limits = limits; }

void XPCListener::resume() {
  if (state_->thread.joinable()) return;
  state_->reaper = std::thread([s = state_] { s->reapLoop(); });
  state_->thread = std::thread([s = state_] { s->loop(); });
}

std::size_t XPCListener::connectionCount() const {
  std::lock_guard g(state_->lock);
  std::size_t n = 0;
  for (auto& c : state_->connections) n += c.connection->isValid() ? 1 : 0;
  return n;
}

} // namespace noctivar::platform::ipc
