#include "platform/ipc/XPCListener.h"

#include "engine/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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

using noctivar::engine::Log;

namespace noctivar::platform::ipc {

struct XPCListener::State : std::enable_shared_from_this<State> {
  int fd = -1;
  int wake = -1;
  std::atomic<bool> stopping{false};
  Delegate delegate;
  mutable std::mutex lock;
  std::vector<std::shared_ptr<XPCConnection>> connections;
  std::thread thread;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  void forget(const XPCConnection* connection) {
    std::shared_ptr<XPCConnection> dropped; // released outside the lock
    std::lock_guard g(lock);
    auto it = std::find_if(connections.begin(), connections.end(), [&](auto& c) { return c.get() == connection; });
    if (it != connections.end()) {
      dropped = std::move(*it);
      connections.erase(it);
    }
  }

  void acceptOne() {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      Log::host().error("xpc: refused a connection from uid=" + std::to_string(cred.uid));
      ::close(client);
      return;
    }
    std::shared_ptr<XPCConnection> connection;
    try {
      connection = XPCConnection::accept(client);
    } catch (const std::exception& e) {
      Log::host().error(std::string("xpc: cannot set up a connection: ") + e.what());
      return;
    }
    std::vector<std::shared_ptr<XPCConnection>> closed; // released outside the lock
    {
      std::lock_guard g(lock);
      auto firstClosed = std::stable_partition(connections.begin(), connections.end(), [](auto& c) { return c->isValid(); });
      closed.assign(std::make_move_iterator(firstClosed), std::make_move_iterator(connections.end()));
      connections.erase(firstClosed, connections.end());
      connections.push_back(connection);
    }
    bool accepted = delegate && delegate(connection);
    if (!accepted) {
      connection->invalidate();
      forget(connection.get());
    }
  }

  void loop() {
    while (!stopping) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (fds[0].revents & POLLIN) acceptOne();
      else if (fds[0].revents) break;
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
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->wake = ::eventfd(0, EFD_CLOEXEC);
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
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 16) < 0) {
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
  std::vector<std::shared_ptr<XPCConnection>> connections;
  {
    std::lock_guard g(state_->lock);
    connections.swap(state_->connections);
  }
  connections.clear();
}

void XPCListener::setDelegate(Delegate delegate) { state_->delegate = std::move(delegate); }

void XPCListener::resume() {
  if (state_->thread.joinable()) return;
  state_->thread = std::thread([s = state_] { s->loop(); });
}

std::size_t XPCListener::connectionCount() const {
  std::lock_guard g(state_->lock);
  std::size_t n = 0;
  for (auto& c : state_->connections) n += c->isValid() ? 1 : 0;
  return n;
}

} // namespace noctivar::platform::ipc
