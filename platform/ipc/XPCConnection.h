// A connection between two processes over a Unix socket, speaking D-Bus peer to peer (sd-bus).
//
// Each side may export an object that answers the methods of its exported interface, and may send
// requests described by its remote interface. A request is one D-Bus call "Invoke" carrying the
// selector, the coded arguments (a binary property list) and the file descriptors they refer to;
// its reply carries the coded reply arguments the same way. Arguments are decoded only as the
// classes that the interface allows for their position.
//
// Everything of one connection (requests to the exported object, replies, the handlers) runs on
// the connection's own thread, its queue. A reply may be given from any thread; it is encoded and
// sent on the queue. When the peer goes away or invalidate() is called, the invalidation handler
// runs once on the queue and the connection is closed.
#pragma once

#include "platform/ipc/XPCInterface.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace noctivar::platform::ipc {

inline constexpr const char* kXPCObjectPath = "/com/noctivar/XPC";
inline constexpr const char* kXPCInterfaceName = "com.noctivar.XPC";

// The answer to one request; call it once with the reply arguments. A request whose reply is
// dropped unanswered is answered with an error, so the peer never waits for ever.
class XPCReply {
public:
  struct Pending;
  XPCReply() = default;
  explicit XPCReply(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  XPCReply(XPCReply&&) noexcept = default;
  XPCReply& operator=(XPCReply&&) noexcept = default;
  XPCReply(const XPCReply&) = delete;
  XPCReply& operator=(const XPCReply&) = delete;
  ~XPCReply();

  void operator()(std::vector<objc::Id> arguments);
  explicit operator bool() const { return pending_ != nullptr; }

private:
  std::shared_ptr<Pending> pending_;
};

// The object that answers a connection's requests.
class XPCExportedObject {
public:
  virtual ~XPCExportedObject() = default;
  virtual void handle(const std::string& selector, std::vector<objc::Id> arguments, XPCReply reply) = 0;
};

// What a request got back: the reply arguments, or the failure that took their place.
struct XPCResult {
  std::vector<objc::Id> arguments;
  std::optional<std::string> error;
};

// Who an accepted peer is to the service, as the listener found it at accept.
struct XPCPeer {
  // The peer runs the host's program: it draws on none of the peers' budget (PeerBudget).
  bool host = false;
  // Set once the host is known, for a peer of another program accepted while none was: its windows
  // are served as the host's until then. None: the host was known when it came (or it is the host).
  std::shared_ptr<const std::atomic<bool>> hostKnown;
  // The path of the peer's executable (/proc/PID/exe, " (deleted)" set aside); empty when unreadable.
  std::string program;
};

class XPCConnection {
public:
  struct State;

  // Connects to a listening socket. Throws std::system_error when it cannot.
  static std::shared_ptr<XPCConnection> connect(const std::string& socketPath);
  // The client side of a socket already connected (takes ownership of fd). Throws std::system_error.
  static std::shared_ptr<XPCConnection> connected(int fd);
  // The server side of an accepted socket (takes ownership of fd). A message of the peer's that
  // does not complete within `messageTimeout` closes the connection. Everything the connection of a
  // peer other than the host does, and the work it starts, serves that peer: its lines are the
  // peers' (Log::PeerScope). Throws std::system_error.
  static std::shared_ptr<XPCConnection> accept(int fd, std::chrono::milliseconds messageTimeout = std::chrono::seconds(10),
                                               XPCPeer peer = {});

  ~XPCConnection();
  XPCConnection(const XPCConnection&) = delete;
  XPCConnection& operator=(const XPCConnection&) = delete;

  // Set before resume().
  void setExportedInterface(std::shared_ptr<XPCInterface> interface);
  void setExportedObject(std::shared_ptr<XPCExportedObject> object);
  void setRemoteObjectInterface(std::shared_ptr<XPCInterface> interface);
  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);
  // Runs once on the queue after the invalidation handler, when the connection has ended (the
  // listener forgets the connection then).
  void setEndHandler(std::function<void()> handler);
  std::shared_ptr<XPCInterface> exportedInterface() const;
  std::shared_ptr<XPCExportedObject> exportedObject() const;

  // Starts the queue; requests are served from then on.
  void resume();
  // Closes the connection; the invalidation handler runs once.
  void invalidate();
  bool isValid() const;
  // Whether the peer has sent at least one request (the listener closes peers that never speak).
  bool hasReceivedRequest() const;
  // Whether the peer waits on a reply: a request of its is being decoded, handled or answered, or
  // has been sent and waits its turn to be read.
  bool awaitsReply() const;
  // When the peer last sent a request or was last answered (or connected, before its first).
  std::chrono::steady_clock::time_point lastActiveTime() const;
  // Tells whether the peer holds something of the service (a hosted window): the listener never
  // closes such a peer to make room. Asked from the listener's thread, so it must be thread-safe.
  void setHoldsResources(std::function<bool()> holds);
  bool holdsResources() const;
  // Closes the connection to make room for a new peer: the eviction handler runs first, on the
  // caller's thread, then the connection ends as with invalidate().
  void evict();
  void setEvictionHandler(std::function<void()> handler);

  // The peer's process id (from the socket's credentials).
  pid_t processIdentifier() const;
  // Whether the peer was accepted as the host.
  bool isHost() const;
  // Whether the peer's windows are served as the host's: it is the host, or no host is known yet
  // (none was found or named, or no process of the program found has connected yet). A peer
  // accepted before the host was known is ordinary from the moment it is.
  bool windowsServedAsHost() const;
  // What windowsServedAsHost reads for a peer accepted while no host was known: set once the host
  // is known; none when the host was known as it came, for the host, and on a client's side.
  const std::shared_ptr<const std::atomic<bool>>& hostKnown() const;
  // The path of the peer's executable as read when it was accepted (" (deleted)" set aside); empty
  // when it could not be read, and on a client's side.
  const std::string& program() const;
  uid_t effectiveUserIdentifier() const;

  // Sends a request of the remote interface; onReply runs on the queue. A method without a reply
  // gets an empty result once the peer has taken the request.
  void send(const std::string& selector, std::vector<objc::Id> arguments,
            std::function<void(XPCResult)> onReply);
  // The same, waiting for the reply (not from the queue itself).
  XPCResult call(const std::string& selector, std::vector<objc::Id> arguments,
                 std::chrono::milliseconds timeout = std::chrono::seconds(25));

private:
  explicit XPCConnection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

} // namespace noctivar::platform::ipc
