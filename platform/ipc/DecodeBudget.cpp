/*
 * Runs large decodes on a small fixed pool of threads. run() queues a Job living on its caller's
 * stack, wakes one serve() thread through work_, then sleeps on changed_ until the job is done or
 * cancelled before it began. Each serve() thread takes jobs from the front in arrival order, runs
 * each outside the lock and signals changed_ when it finishes.
 */
#include "platform/ipc/DecodeBudget.h"

#include <algorithm>
#include <exception>
#include <pthread.h>

namespace noctivar::platform::ipc {

struct DecodeBudget::Job {
  const std::function<void()>* work = nullptr;
  bool started = false; // guarded by the budget's lock
  bool done = false;    // guarded by the budget's lock
  std::exception_ptr failure;
};

DecodeBudget::DecodeBudget(std::size_t threads) {
  // At least one thread, so a budget made with 0 still runs work.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { serve(); });
}

DecodeBudget::~DecodeBudget() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

DecodeBudget& DecodeBudget::shared() {
  static DecodeBudget budget(2);
  return budget;
}

bool DecodeBudget::run(const std::function<void()>& work, const std::atomic<bool>& cancelled) {
  Job job;
  job.work = &work;
  std::unique_lock g(lock_);
  if (cancelled) return false;
  queue_.push_back(&job);
  work_.notify_one();
  // Once a thread has set `started`, cancellation no longer ends the wait: the job is waited for
  // until done.
  changed_.wait(g, [&] { return job.done || (!job.started && cancelled); });
  if (!job.done) {
    // Never begun: it leaves the queue, and no thread touches it again.
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    return false;
  }
  g.unlock();
  if (job.failure) std::rethrow_exception(job.failure);
  return true;
}

void DecodeBudget::wake() {
  { std::lock_guard g(lock_); }
  changed_.notify_all();
}

std::size_t DecodeBudget::waiting() const {
  std::lock_guard g(lock_);
  return queue_.size();
}

std::size_t DecodeBudget::running() const {
  std::lock_guard g(lock_);
  return running_;
}

void DecodeBudget::serve() {
  ::pthread_setname_np(::pthread_self(), "xpc-decode");
  std::unique_lock g(lock_);
  for (;;) {
    work_.wait(g, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    job->started = true;
    ++running_;
    g.unlock();
    try {
      (*job->work)();
    } catch (...) {
      // Written without the lock, yet run() reads it only after seeing `done`, which is set under
      // the lock afterwards.
      job->failure = std::current_exception();
    }
    g.lock();
    --running_;
    job->done = true;
    changed_.notify_all();
  }
}

} // namespace noctivar::platform::ipc
