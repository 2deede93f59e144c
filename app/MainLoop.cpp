/*
 * Serves a mutex-guarded queue keyed by due time and token on the thread that calls run().
 * schedule, cancel and quit lock the mutex and wake run() through the condition variable. Tokens
 * increase, so work due at the same instant runs in the order it was scheduled.
 */
#include "app/MainLoop.h"

namespace noctivar::app {

double MainLoop::now() const { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

MainScheduler::Token MainLoop::schedule(double delay, std::function<void()> work) {
  auto when = Clock::now();
  // A delay of 0 or less keeps the current time; 0.3 becomes 300 ms in clock ticks.
  if (delay > 0) when += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
  std::lock_guard g(lock_);
  Token token = nextToken_++;
  queue_.emplace(std::pair{when, token}, std::move(work));
  changed_.notify_all();
  return token;
}

bool MainLoop::cancel(Token token) {
  std::lock_guard g(lock_);
  // The queue is ordered by time, not by token, so cancel scans it.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first.second == token) {
      queue_.erase(it);
      return true;
    }
  }
  return false;
}

int MainLoop::run() {
  std::unique_lock lock(lock_);
  // Clearing an earlier status lets run() be called again after a quit.
  quitStatus_.reset();
  while (!quitStatus_) {
    if (queue_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    if (first->first.first > Clock::now()) {
      // This wakes at the deadline, on an earlier schedule or on quit; the loop then checks again.
      changed_.wait_until(lock, first->first.first);
      continue;
    }
    auto work = std::move(first->second);
    // Erasing before the unlock means a cancel of this token during the work returns false.
    queue_.erase(first);
    // Work runs unlocked, so it can schedule, cancel or quit without deadlock.
    lock.unlock();
    work();
    lock.lock();
  }
  return *quitStatus_;
}

void MainLoop::quit(int status) {
  std::lock_guard g(lock_);
  quitStatus_ = status;
  changed_.notify_all();
}

} // namespace noctivar::app
