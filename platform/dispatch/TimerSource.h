// Timer sources: a handler that fires on a queue after a delay, once or repeatedly.
#pragma once

#include <functional>
#include <memory>

namespace noctivar::platform {

class DispatchQueue;

class TimerSource {
public:
  virtual ~TimerSource() = default;

  // First fire `start` seconds from now (0 or less: at once), then every `interval` seconds
  // (0 or less: only once). `leeway` is how late a fire may come; fires never come early. A strict
  // timer is never coalesced with other work to save power. Fires missed while the queue was busy
  // are merged into one. Call before resume(); calling again reschedules.
  virtual void schedule(double start, double interval, double leeway) = 0;
  virtual void setHandler(std::function<void()> handler) = 0;
  virtual void resume() = 0;
  // After cancel returns no further fire starts; called on the timer's queue, no handler runs after
  // it at all. Idempotent; a cancelled timer cannot be resumed again.
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;

  virtual double interval() const = 0;
  virtual double leeway() const = 0;
  virtual bool isStrict() const = 0;
};

// A timer on `queue` driven by the monotonic clock. It may outlive the queue (it then never fires).
std::unique_ptr<TimerSource> makeSteadyTimer(DispatchQueue& queue, bool strict);

} // namespace noctivar::platform
