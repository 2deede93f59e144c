/*
 * Supplies the process's real Clock: monotonic seconds from CLOCK_MONOTONIC, the time of day from
 * CLOCK_REALTIME through localtime_r, and timers from makeSteadyTimer; system() returns one
 * function-local instance that every caller shares.
 */
#include "platform/clock/Clock.h"

#include "platform/dispatch/TimerSource.h"

#include <ctime>

namespace noctivar::platform {

namespace {

class SystemClock final : public Clock {
public:
  double now() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 5 s and 250,000,000 ns give 5.25.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  LocalTime localTime() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    return LocalTime{parts.tm_hour, parts.tm_min, parts.tm_sec, ts.tv_nsec};
  }

  std::unique_ptr<TimerSource> makeTimer(DispatchQueue& queue, bool strict) override {
    return makeSteadyTimer(queue, strict);
  }
};

} // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

} // namespace noctivar::platform
