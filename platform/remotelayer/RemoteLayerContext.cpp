/*
 * Turns a layer tree into JSON commits and hands them to a per-context sender thread that writes
 * each as one packet on a Unix socket. commit() walks the tree under the shared tree lock, then
 * fills the Sender's single pending slot; the thread empties it under the Sender's own lock and
 * sends without holding that lock. A surface's descriptor rides along as SCM_RIGHTS only until its
 * id has been delivered once.
 */
#include "platform/remotelayer/RemoteLayerContext.h"

#include "platform/remotelayer/TreeLock.h"
#include "platform/surface/Surface.h"

#include <condition_variable>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace noctivar::platform {

namespace {

uint32_t freshContextID() {
  uint32_t id = 0;
  // Loops until the id is non-zero; when getrandom falls short the fallback sets the low bit, e.g.
  // pid 1234 gives 1234 << 8 | 1 = 315905.
  while (id == 0)
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = static_cast<uint32_t>(::getpid()) << 8 | 1;
  return id;
}

int connectServer(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL in sun_path; a longer one fails like a refused
  // connection, with -1.
  if (std::strlen(path) >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

// State shared by the context and its thread, owned jointly through shared_ptr so it lives until
// both let go. surfacesSent and broken are touched only by the thread; stopping, pending and sent
// only under lock.
struct RemoteLayerContext::Sender {
  int socket = -1;
  uint32_t contextId = 0;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<std::pair<nlohmann::json, std::vector<std::shared_ptr<Surface>>>> pending;
  std::set<uint32_t> surfacesSent;
  uint64_t sent = 0;
  bool broken = false;
  std::thread thread;

  ~Sender() {
    if (socket >= 0) ::close(socket);
  }

  void run() {
    for (;;) {
      std::pair<nlohmann::json, std::vector<std::shared_ptr<Surface>>> commit;
      {
        std::unique_lock g(lock);
        // A commit still pending when stopping is set is taken and tried once more before the
        // thread ends.
        wake.wait(g, [&] { return stopping || pending; });
        if (!pending) return; // stopping with nothing left
        // Moving the commit out frees the slot, so commit() can fill it again while this one is
        // being sent.
        commit = std::move(*pending);
        pending.reset();
      }
      send(commit.first, commit.second);
    }
  }

  void send(nlohmann::json& message, const std::vector<std::shared_ptr<Surface>>& shown) {
    if (socket < 0 || broken) return;
    std::vector<int> fds;
    nlohmann::json surfaces = nlohmann::json::array();
    for (const auto& s : shown) {
      if (surfacesSent.count(s->id())) continue;
      // "fd" is this surface's index in the packet's SCM_RIGHTS array, which follows the order of
      // the surfaces list.
      surfaces.push_back({{"id", s->id()},
                          {"width", s->width()},
                          {"height", s->height()},
                          {"bytesPerRow", s->bytesPerRow()},
                          {"bytesPerElement", s->bytesPerElement()},
                          {"pixelFormat", s->pixelFormat()},
                          {"fd", fds.size()}});
      fds.push_back(s->fileDescriptor());
    }
    message["surfaces"] = std::move(surfaces);
    std::string text = message.dump();
    iovec iov{text.data(), text.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Sized for at least one int so data() is usable; the control header is attached only when
    // there are descriptors.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<size_t>(fds.size(), 1)));
    if (!fds.empty()) {
      msg.msg_control = control.data();
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // Never block for good: a server that stops reading must not hold up the context's end.
    for (;;) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT with a 100
      // ms poll lets each retry check stopping, so the destructor's join is not held up.
      if (::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) break;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        broken = true; // the server went away; later commits go nowhere
        return;
      }
      pollfd p{socket, POLLOUT, 0};
      ::poll(&p, 1, 100);
      std::lock_guard g(lock);
      if (stopping) return;
    }
    // Surfaces count as delivered only once the packet has gone out.
    for (const auto& s : shown) surfacesSent.insert(s->id());
    std::lock_guard g(lock);
    // Counted under the lock because commitsSent() reads it from other threads.
    ++sent;
  }
};

RemoteLayerContext::RemoteLayerContext(uint32_t id, RemoteContextOptions options, int socket)
    : contextId_(id), options_(std::move(options)), sender_(std::make_shared<Sender>()) {
  sender_->socket = socket;
  sender_->contextId = id;
  // No thread is started without a socket; the lambda holds its own copy of the Sender.
  if (socket >= 0) sender_->thread = std::thread([s = sender_] { s->run(); });
}

RemoteLayerContext::~RemoteLayerContext() {
  {
    std::lock_guard g(sender_->lock);
    sender_->stopping = true;
  }
  sender_->wake.notify_all();
  if (sender_->thread.joinable()) sender_->thread.join();
}

std::shared_ptr<RemoteLayerContext> RemoteLayerContext::remoteContextWithOptions(const RemoteContextOptions& options) {
  int socket = -1;
  const char* server = std::getenv(serverEnvironmentVariable);
  // An empty value is treated as unset, leaving socket at -1; a named server that cannot be
  // reached yields null instead of a context that sends nowhere.
  if (server && *server) {
    socket = connectServer(server);
    if (socket < 0) return nullptr;
  }
  return std::shared_ptr<RemoteLayerContext>(new RemoteLayerContext(freshContextID(), options, socket));
}

std::shared_ptr<RemoteLayerContext> RemoteLayerContext::detached(uint32_t contextId, const RemoteContextOptions& options) {
  return std::shared_ptr<RemoteLayerContext>(new RemoteLayerContext(contextId, options, -1));
}

void RemoteLayerContext::setLayer(std::shared_ptr<RemoteLayer> root) {
  std::lock_guard g(layerTreeLock());
  // Clearing the old root's link makes context() of the old tree return null.
  if (root_) root_->context_.reset();
  root_ = std::move(root);
  if (root_) root_->context_ = weak_from_this();
}

std::shared_ptr<RemoteLayer> RemoteLayerContext::layer() const {
  std::lock_guard g(layerTreeLock());
  return root_;
}

void RemoteLayerContext::commit() {
  nlohmann::json message;
  std::vector<std::shared_ptr<Surface>> surfaces;
  {
    std::lock_guard g(layerTreeLock());
    nlohmann::json layers = nlohmann::json::array();
    std::vector<std::pair<const RemoteLayer*, uint64_t>> stack;
    if (root_) stack.emplace_back(root_.get(), 0);
    // Taking from the front makes the walk breadth-first: each parent is listed before its
    // children, level by level, with 0 as the root's parent.
    while (!stack.empty()) {
      auto [layer, parent] = stack.front();
      stack.erase(stack.begin());
      const auto& f = layer->frame_;
      const auto& b = layer->background_;
      layers.push_back({{"id", layer->id_},
                        {"parent", parent},
                        {"frame", {f.x, f.y, f.width, f.height}},
                        {"contentsScale", layer->contentsScale_},
                        {"background", {b.r, b.g, b.b, b.a}},
                        {"gravity", layer->gravity_},
                        {"masksToBounds", layer->masksToBounds_},
                        {"disabledActions", layer->disabledActions_},
                        {"contents", layer->contents_ ? layer->contents_->id() : 0u}});
      // Collected in layer order; send() skips those whose ids were already delivered.
      if (layer->contents_) surfaces.push_back(layer->contents_);
      for (const auto& sub : layer->sublayers_) stack.emplace_back(sub.get(), layer->id_);
    }
    message = {{"context", contextId_}, {"contentsScale", options_.contentsScale}, {"layers", std::move(layers)}};
    if (options_.displayId) message["displayId"] = *options_.displayId;
    else message["displayId"] = nullptr;
  }
  // A detached context builds the message and then drops it.
  if (sender_->socket < 0) return;
  {
    std::lock_guard g(sender_->lock);
    // emplace replaces any commit the thread has not yet taken, so a slow server only gets the
    // newest tree.
    sender_->pending.emplace(std::move(message), std::move(surfaces));
  }
  sender_->wake.notify_one();
}

uint64_t RemoteLayerContext::commitsSent() const {
  std::lock_guard g(sender_->lock);
  return sender_->sent;
}

} // namespace noctivar::platform
