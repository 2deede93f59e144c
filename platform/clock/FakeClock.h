// A clock that moves only when told to, for tests: timers fire inside advance().
#pragma once

#include "platform/clock/Clock.h"

#include <memory>
#include <mutex>
#include <vector>

namespace noctivar::platform {

class FakeClock final : public Clock {
public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}

  double now() const override;
  LocalTime localTime() const override;
  std::unique_ptr<TimerSource> makeTimer(DispatchQueue& queue, bool strict) override;

  // Moves time forward by `seconds`, stopping at every timer deadline on the way and running that
  // timer's handler on its queue (synchronously: advance returns after every due handler ran).
  // Call it from a thread that is not one of those queues.
  void advance(double seconds);
  // The local time that localTime() reports at the current now(); it moves with advance().
  void setLocalTime(LocalTime time);

  // Timers that are resumed and not cancelled.
  int activeTimers() const;
  // Timers made so far.
  int timersMade() const;

  struct Timer;

private:
  mutable std::mutex lock_;
  double now_;
  double localOrigin_ = 0; // now_ at which localTime_ was set
  LocalTime localTime_{};
  std::vector<std::weak_ptr<Timer>> timers_;
  int made_ = 0;
};

} // namespace noctivar::platform
