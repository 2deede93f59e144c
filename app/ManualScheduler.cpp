/*
 * Runs a test scheduler whose clock now_ moves only through advance or popDue. It uses the same
 * time-and-token queue as the main loop. advance runs every item due by its target, including
 * items that earlier work scheduled, and steps the clock to each item's time. waitAndRunReady
 * waits for another thread to queue work that is already due.
 */
#include "app/ManualScheduler.h"

#include <chrono>

namespace noctivar::app {

double ManualScheduler::now() const {
  std::lock_guard g(lock_);
  return now_;
}

MainScheduler::Token ManualScheduler::schedule(double delay, std::function<void()> work) {
  std::lock_guard g(lock_);
  Token token = nextToken_++;
  // Delays count from the virtual clock, and negative delays count as 0.
  queue_.emplace(std::pair{now_ + (delay > 0 ? delay : 0), token}, std::move(work));
  queued_.notify_all();
  return token;
}

bool ManualScheduler::cancel(Token token) {
  std::lock_guard g(lock_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first.second == token) {
      queue_.erase(it);
      return true;
    }
  }
  return false;
}

bool ManualScheduler::popDue(double limit, std::function<void()>& work) {
  std::lock_guard g(lock_);
  if (queue_.empty() || queue_.begin()->first.first > limit) return false;
  auto it = queue_.begin();
  // The clock steps forward to the item's time, so the work sees now() at its own deadline.
  if (it->first.first > now_) now_ = it->first.first;
  work = std::move(it->second);
  queue_.erase(it);
  return true;
}

void ManualScheduler::advance(double seconds) {
  double target;
  {
    std::lock_guard g(lock_);
    target = now_ + (seconds > 0 ? seconds : 0);
  }
  std::function<void()> work;
  while (popDue(target, work)) work();
  std::lock_guard g(lock_);
  // The clock ends at the target even when the last item ran earlier.
  now_ = target;
}

bool ManualScheduler::waitAndRunReady(double timeoutSeconds) {
  {
    std::unique_lock lock(lock_);
    bool due = queued_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
      // Only items due at the current virtual time count; future items keep it waiting.
      return !queue_.empty() && queue_.begin()->first.first <= now_;
    });
    if (!due) return false;
  }
  runReady();
  return true;
}

size_t ManualScheduler::pending() const {
  std::lock_guard g(lock_);
  return queue_.size();
}

double ManualScheduler::nextDeadline() const {
  std::lock_guard g(lock_);
  // -1 marks an empty queue; otherwise this is the earliest due time.
  return queue_.empty() ? -1 : queue_.begin()->first.first;
}

} // namespace noctivar::app
