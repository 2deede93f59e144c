/*
 * Runs submitted jobs in order on a fixed set of threads sharing one queue under one mutex; each
 * worker lowers its own priority.
 */
#include "app/WorkerPool.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace noctivar::app {

WorkerPool::WorkerPool(int threads) : WorkerPool(threads, {}) {}

WorkerPool::WorkerPool(int threads, std::function<void()> idle) : idle_(std::move(idle)) {
  // A count of 0 or less still makes one worker.
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
    // Running jobs finish before join returns; queued ones never start.
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard g(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

int WorkerPool::defaultSize() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(n / 2), 1, 4);
}

void WorkerPool::work() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
  bool ranJobs = false;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(lock_);
      // Idle runs once per batch, outside the lock so submit can still queue; resetting ranJobs
      // stops a wakeup with no jobs from repeating it.
      if (ranJobs && jobs_.empty() && !stopping_ && idle_) {
        lock.unlock();
        idle_();
        ranJobs = false;
        lock.lock();
      }
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ranJobs = true;
  }
}

} // namespace noctivar::app
