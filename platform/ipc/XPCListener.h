// Accepts connections on a listening Unix socket: an inherited descriptor or a path it binds.
// Only peers of the same user are taken; each accepted socket becomes an XPCConnection that the
// delegate sets up (and resumes) or refuses. A peer whose process runs the host's program
// (HostProgram, read as it is accepted) is the host; every other peer is ordinary and draws on the
// process's PeerBudget. A program found rather than named is the host only from when a process of
// it connects; until then, and with no program, no host is known and every peer's windows are
// served as the host's (XPCConnection::windowsServedAsHost), while it stays ordinary for the rest;
// once it connects, the peers of other programs accepted before it are ordinary for their windows too.
// The listener keeps accepted connections until they are invalidated. Peers
// are bounded: with `maxConnections` open, a new peer takes the seat of the one that holds no
// window and has been idle longest, the host's included for a newcomer of the host's (an ordinary
// peer takes only an ordinary peer's seat). The host's connections hold at most half
// of the seats and the host's half of the descriptors (PeerBudget), and the ordinary peers' the
// ordinary peers' budget: a newcomer whose own side is full takes the seat of the idlest of its own
// side. Either is refused when no connection it may replace holds no window. A peer waiting on a
// reply (a request of its waits to be read, is decoded, handled or answered; a newcomer, until its
// first request or for `messageTimeout`) is not idle: it gives its seat up only when every other
// one waits too, the one waiting longest first. A connection that sends no request within
// `silentTimeout` is closed. A connection is forgotten as soon as it closes. One thread of the
// listener only accepts: it empties the backlog as fast as peers fill it, so that a full backlog
// never turns a connect away, and another sets the accepted sockets up, the host's first, then one
// program at a time (the one with the fewest waiting first); ordinary peers' sockets waiting count
// in their budget, and past a few waiting, or past the budget, are closed, the oldest of the
// program with the most waiting first (of those, the one that connects most). Out of
// descriptors, the listener waits for a connection to close (or a moment) before it accepts again,
// and says so once as the shortage starts and once as it ends. Connections
// it lets go of end on a thread of its own, never on the one that accepts: ending a connection
// waits for the request it may be in.
#pragma once

#include "platform/ipc/HostProgram.h"
#include "platform/ipc/XPCConnection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace noctivar::platform::ipc {

class XPCListener {
public:
  using Delegate = std::function<bool(const std::shared_ptr<XPCConnection>& connection)>;
  struct Limits {
    std::size_t maxConnections = 64;
    std::chrono::milliseconds silentTimeout = std::chrono::seconds(60);
    // A message of a peer's that does not complete within it closes the connection.
    std::chrono::milliseconds messageTimeout = std::chrono::seconds(10);
    // Out of descriptors, accepting that has not failed for this long ends the shortage (said once
    // as it starts and once as it ends).
    std::chrono::milliseconds shortageQuiet = std::chrono::seconds(10);
  };

  // Takes ownership of a socket that is bound and listening. Throws std::system_error when fd is
  // not a listening stream socket.
  static std::unique_ptr<XPCListener> adopt(int fd);
  // Binds and listens on `path` (a stale socket file there is replaced). Throws std::system_error.
  static std::unique_ptr<XPCListener> bind(const std::string& path);

  ~XPCListener();
  XPCListener(const XPCListener&) = delete;
  XPCListener& operator=(const XPCListener&) = delete;

  void setDelegate(Delegate delegate);
  // Set before resume(); the process's own (HostProgram::ofThisProcess) unless set.
  void setHostProgram(HostProgram host);
  // Set before resume().
  void setLimits(Limits limits);
  // Starts accepting on the listener's own thread.
  void resume();
  std::size_t connectionCount() const;

private:
  struct State;
  explicit XPCListener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

} // namespace noctivar::platform::ipc
