// Serial queues: each runs its work items one after another on a thread of its own.
//
// A queue is an Asio io_context with one thread. `async` never waits; `sync` waits for the item to
// finish and refuses (std::logic_error) to be called from the queue itself, which would deadlock.
// Timer sources (TimerSource.h) fire their handlers on the queue they were made for.
//
// Work carries the log's scope (Log::PeerScope): an item submitted, or a timer's handler set, while
// the thread serves a peer runs serving that peer, so every line it says, and what it throws, is
// the peers'. The rest run as the process's own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

namespace noctivar::platform {

// Scheduling hint for a queue's thread. utility and background run at a lower CPU priority; the
// others at the normal one (raising it needs privileges a user process lacks).
enum class QualityOfService { userInteractive, userInitiated, defaultQoS, utility, background };

class DispatchQueue {
public:
  explicit DispatchQueue(std::string label, QualityOfService qos = QualityOfService::defaultQoS);
  // Runs the items already queued, then ends the thread; timers still scheduled are dropped.
  // May be called from the queue itself (the thread then ends on its own).
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const;
  QualityOfService qos() const;

  void async(std::function<void()> work);
  // Runs `work` on the queue and returns when it finished; an exception it throws is rethrown here.
  // Throws std::logic_error when called from this queue's own thread.
  void sync(const std::function<void()>& work);

  // True when the calling thread is this queue's thread.
  bool isCurrent() const;
  // The queue whose thread calls this, or null.
  static DispatchQueue* current();

  // The queue's event loop, for timer sources; it lives as long as anyone holds it.
  std::shared_ptr<asio::io_context> context() const;
  // Runs `work`, submitted when Log::servingPeer() was `servingPeer`, under that scope; if it
  // throws, the queue says so in that scope. For what runs on a queue's loop (timer sources).
  static void runCarried(bool servingPeer, const std::function<void()>& work);

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace noctivar::platform
