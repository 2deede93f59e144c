// The event loop of one sd-bus connection, on a thread of its own.
//
// An sd-bus connection is used by one thread only: the loop's. It dispatches the connection's
// messages and runs the tasks posted to it, one at a time. It ends when stop() is called, when the
// connection closes or fails, or when waiting on it fails (logged); `onEnd` then runs once on the
// loop thread with the reason: 0 after stop(), else a negative errno. After that, a task posted to
// the loop runs at once on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct sd_bus;

namespace noctivar::platform {

class Logger;
class MessageGate;

class BusLoop {
public:
  // Takes over the caller's reference to `bus`. `name` names the thread and the log lines.
  // Throws std::system_error when the loop's wake-up descriptor cannot be made.
  BusLoop(sd_bus* bus, std::string name, const Logger& log);
  // The same for a connection that speaks to its peer through `gate` (sd-bus reads and writes
  // gate->input()). A connection the gate refuses ends the loop with -EMSGSIZE, after one line in
  // the log; the gate is let go of when the loop ends.
  BusLoop(sd_bus* bus, std::string name, const Logger& log, std::unique_ptr<MessageGate> gate);
  // Stops the loop and waits for its thread; the connection is flushed and closed once both the
  // loop and this object are gone.
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // The connection; touch it only on the loop thread once the loop runs.
  sd_bus* bus() const;

  // Starts the thread (once; later calls do nothing). Tasks posted before run first.
  void start(std::function<void(int reason)> onEnd);
  void post(std::function<void()> task);
  // Asks the loop to end once the task at hand is done. Any thread; idempotent.
  void stop();
  // Waits until the loop's thread has ended (after stop(), or once the connection closed). Does
  // nothing on the loop thread itself or before start().
  void join();

  bool isCurrent() const;
  bool hasEnded() const;
  // True once the peer of a gated connection has closed its socket. For work done elsewhere on the
  // loop's behalf while the loop thread waits for it (the gate is the loop thread's otherwise).
  bool peerHasLeft() const;
  // True while the peer of a gated connection has sent bytes not yet read from its socket (a
  // request waiting its turn to be read). Any thread.
  bool peerHasSent() const;

  // True for the reasons a peer or bus going away gives (not worth an error line).
  static bool isDisconnect(int reason);
  // Hands the process's freed memory back to the system (malloc_trim). Calls from many threads at
  // once make one trim run again rather than trims side by side, each walking every heap.
  static void trimFreedMemory();

private:
  struct Core;
  std::shared_ptr<Core> core_;
};

} // namespace noctivar::platform
