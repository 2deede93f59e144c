// Decoding peers' payloads, for every connection of the process at once. A payload expands many
// times over as it is decoded (parser tree, value tree, objects), and the freed memory stays in the
// malloc arena of the thread that decoded it. So a decode past a small size runs on one of a few
// threads of the process's own, one decode each, in the order they came: however many peers send
// payloads that expand, decoding takes those threads' CPU and the memory of that many decodes, in
// that many arenas. A small decode (an honest request is one) runs on its caller's thread and never
// waits behind the others.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace noctivar::platform::ipc {

class DecodeBudget {
public:
  explicit DecodeBudget(std::size_t threads);
  ~DecodeBudget();
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The process's budget: two threads.
  static DecodeBudget& shared();

  // Runs `work` on one of the budget's threads and waits until it has run; an exception it throws
  // is thrown here. Returns false without running it when `cancelled` is set before its turn comes
  // (wake() makes waiting callers look). Work that has begun is waited for: it may look at
  // `cancelled` itself.
  bool run(const std::function<void()>& work, const std::atomic<bool>& cancelled);
  // Waiting callers look at their `cancelled` again.
  void wake();

  // Decodes waiting for their turn, and decodes running.
  std::size_t waiting() const;
  std::size_t running() const;

private:
  struct Job;
  void serve();

  mutable std::mutex lock_;
  std::condition_variable work_;    // a job queued, or the end
  std::condition_variable changed_; // a job done, or wake()
  std::deque<Job*> queue_;          // guarded by lock_
  std::size_t running_ = 0;         // guarded by lock_
  bool stopping_ = false;           // guarded by lock_
  std::vector<std::thread> threads_;
};

} // namespace noctivar::platform::ipc
