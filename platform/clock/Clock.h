// Time for the host and the scenes: a monotonic media time, the local time of day, and timers.
//
// Everything that paces or waits takes a Clock, so tests drive time with FakeClock instead of
// sleeping. Clock::system() is the real one.
#pragma once

#include <cstdint>
#include <memory>

namespace noctivar::platform {

class DispatchQueue;
class TimerSource;

// The local wall-clock time of day.
struct LocalTime {
  int hour = 0;   // 0...23
  int minute = 0; // 0...59
  int second = 0; // 0...60 (a leap second)
  int64_t nanosecond = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
public:
  virtual ~Clock() = default;
  // Monotonic seconds since an arbitrary origin (the media time); never goes back.
  virtual double now() const = 0;
  // The current local time of day (time zone of the process).
  virtual LocalTime localTime() const = 0;
  // A timer source on `queue` that follows this clock (TimerSource.h).
  virtual std::unique_ptr<TimerSource> makeTimer(DispatchQueue& queue, bool strict) = 0;

  // The process's real clock: CLOCK_MONOTONIC, localtime_r, steady timers on the queue's loop.
  static Clock& system();
};

} // namespace noctivar::platform
