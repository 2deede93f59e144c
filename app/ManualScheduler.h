// A main-thread scheduler whose clock moves only when told to, for tests: work runs inside advance()
// on the calling thread, which plays the main thread.
#pragma once

#include "app/MainScheduler.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace noctivar::app {

class ManualScheduler final : public MainScheduler {
public:
  explicit ManualScheduler(double start = 100.0) : now_(start) {}

  double now() const override;
  Token schedule(double delay, std::function<void()> work) override;
  bool cancel(Token token) override;

  // Moves the clock forward by `seconds`, stopping at every deadline on the way and running the work
  // due there (also work that running work schedules within the span).
  void advance(double seconds);
  // Runs the work that is due now.
  void runReady() { advance(0); }
  // Waits (real time, at most `timeoutSeconds`) until work due now is queued, e.g. posted by another
  // thread, then runs what is due. False when nothing came.
  bool waitAndRunReady(double timeoutSeconds = 10);

  // Work queued and not run.
  size_t pending() const;
  // The deadline of the earliest queued work, or a negative value when nothing is queued.
  double nextDeadline() const;

private:
  bool popDue(double limit, std::function<void()>& work);

  mutable std::mutex lock_;
  std::condition_variable queued_;
  double now_;
  Token nextToken_ = 1;
  // (deadline, token) -> work: the token keeps scheduling order among equal deadlines.
  std::map<std::pair<double, Token>, std::function<void()>> queue_;
};

} // namespace noctivar::app
