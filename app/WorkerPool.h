// A bounded pool of low-priority worker threads for background renders.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace noctivar::app {

class WorkerPool {
public:
  // `threads` workers (at least 1) that run at a lower CPU priority (nice 5).
  explicit WorkerPool(int threads = defaultSize());
  // `idle` runs on a worker, before it waits, each time it has run jobs and finds none queued
  // (a worker lets go of what its jobs left on its thread).
  WorkerPool(int threads, std::function<void()> idle);
  // Finishes the jobs that are running, drops the queued ones, joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; jobs start in the order submitted. Safe from any thread.
  void submit(std::function<void()> job);

  // Half the processors, 1 to 4: renders must leave the machine usable.
  static int defaultSize();

private:
  void work();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::function<void()> idle_;
  std::vector<std::thread> threads_;
};

} // namespace noctivar::app
