/*
 * A test clock whose time moves only in advance(). Each timer is a shared Timer record owned by
 * the FakeTimerSource handed out, while the clock keeps weak references, so destroyed or cancelled
 * timers drop out when advance() scans. Sources edit records under the clock's mutex. advance()
 * picks the earliest due timer, steps now_ to its deadline, and rearms or unschedules it. It then
 * runs the timer's handler on its queue with the lock released.
 */
#include "platform/clock/FakeClock.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"

#include <cmath>
#include <functional>
#include <limits>

namespace noctivar::platform {

struct FakeClock::Timer {
  DispatchQueue* queue;
  bool strict;
  // Guarded by the clock's lock.
  std::function<void()> handler;
  double start = 0, interval = 0, leeway = 0;
  double deadline = 0;
  bool scheduled = false;
  bool resumed = false;
  bool cancelled = false;
};

namespace {

class FakeTimerSource final : public TimerSource {
public:
  FakeTimerSource(FakeClock& clock, std::mutex& lock, std::shared_ptr<FakeClock::Timer> timer)
      : clock_(clock), lock_(lock), timer_(std::move(timer)) {}
  ~FakeTimerSource() override { cancel(); }

  void schedule(double start, double interval, double leeway) override {
    double now = clock_.now();
    std::lock_guard guard(lock_);
    timer_->start = start;
    timer_->interval = interval;
    timer_->leeway = leeway;
    // The deadline counts from the current now(), and a negative start fires on the next advance.
    // Leeway is only stored and reported back.
    timer_->deadline = now + std::max(start, 0.0);
    timer_->scheduled = true;
  }
  void setHandler(std::function<void()> handler) override {
    std::lock_guard guard(lock_);
    timer_->handler = std::move(handler);
  }
  void resume() override {
    std::lock_guard guard(lock_);
    if (!timer_->cancelled) timer_->resumed = true;
  }
  void cancel() override {
    std::lock_guard guard(lock_);
    timer_->cancelled = true;
    timer_->handler = nullptr;
  }
  bool isCancelled() const override {
    std::lock_guard guard(lock_);
    return timer_->cancelled;
  }
  double interval() const override {
    std::lock_guard guard(lock_);
    return timer_->interval;
  }
  double leeway() const override {
    std::lock_guard guard(lock_);
    return timer_->leeway;
  }
  bool isStrict() const override { return timer_->strict; }

private:
  FakeClock& clock_;
  std::mutex& lock_;
  std::shared_ptr<FakeClock::Timer> timer_;
};

} // namespace

double FakeClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

LocalTime FakeClock::localTime() const {
  std::lock_guard guard(lock_);
  double elapsed = now_ - localOrigin_;
  double total = localTime_.hour * 3600.0 + localTime_.minute * 60.0 + localTime_.second +
                 static_cast<double>(localTime_.nanosecond) * 1e-9 + elapsed;
  // Wraps past midnight: 23:59:50 plus 15 s gives 86405, then 5, that is 00:00:05. fmod keeps the
  // dividend's sign, hence the correction.
  total = std::fmod(total, 86400.0);
  if (total < 0) total += 86400.0;
  auto whole = static_cast<int64_t>(std::floor(total));
  LocalTime t;
  t.hour = static_cast<int>(whole / 3600);
  t.minute = static_cast<int>(whole / 60 % 60);
  t.second = static_cast<int>(whole % 60);
  t.nanosecond = static_cast<int64_t>(std::llround((total - static_cast<double>(whole)) * 1e9));
  // A fraction such as 0.9999999999 s rounds to 1e9 ns, so it is capped instead of carried into
  // the seconds.
  if (t.nanosecond > 999'999'999) t.nanosecond = 999'999'999;
  return t;
}

void FakeClock::setLocalTime(LocalTime time) {
  std::lock_guard guard(lock_);
  localTime_ = time;
  localOrigin_ = now_;
}

std::unique_ptr<TimerSource> FakeClock::makeTimer(DispatchQueue& queue, bool strict) {
  auto timer = std::make_shared<Timer>();
  timer->queue = &queue;
  timer->strict = strict;
  std::lock_guard guard(lock_);
  timers_.push_back(timer);
  ++made_;
  return std::make_unique<FakeTimerSource>(*this, lock_, timer);
}

void FakeClock::advance(double seconds) {
  double target;
  {
    std::lock_guard guard(lock_);
    // A negative step counts as zero, so time never goes back.
    target = now_ + std::max(seconds, 0.0);
  }
  for (;;) {
    std::shared_ptr<Timer> due;
    std::function<void()> handler;
    {
      std::lock_guard guard(lock_);
      double earliest = std::numeric_limits<double>::infinity();
      for (auto it = timers_.begin(); it != timers_.end();) {
        auto timer = it->lock();
        if (!timer || timer->cancelled) {
          it = timers_.erase(it);
          continue;
        }
        // Among timers with equal deadlines, the strict < keeps the first in list order.
        if (timer->resumed && timer->scheduled && timer->deadline <= target && timer->deadline < earliest) {
          earliest = timer->deadline;
          due = timer;
        }
        ++it;
      }
      if (!due) {
        now_ = target;
        return;
      }
      // A periodic timer is rearmed from its deadline, not from now. For example, an interval of 1
      // within a 3.5 s advance fires three times, one per loop turn.
      now_ = std::max(now_, due->deadline);
      if (due->interval > 0)
        due->deadline += due->interval;
      else
        due->scheduled = false;
      handler = due->handler;
    }
    // A due timer without a handler is still rearmed or unscheduled, but runs nothing.
    if (!handler) continue;
    // The lock is released before sync so the handler can call back into the clock or its timers.
    // That is why cancellation is checked again on the queue.
    due->queue->sync([&] {
      // A cancel that ran on the queue before this point wins, as on a real queue.
      bool live;
      {
        std::lock_guard guard(lock_);
        live = !due->cancelled;
      }
      if (live) handler();
    });
  }
}

int FakeClock::activeTimers() const {
  std::lock_guard guard(lock_);
  int n = 0;
  for (const auto& weak : timers_)
    if (auto timer = weak.lock(); timer && timer->resumed && !timer->cancelled) ++n;
  return n;
}

int FakeClock::timersMade() const {
  std::lock_guard guard(lock_);
  return made_;
}

} // namespace noctivar::platform
