// Waiting for an event in tests: polls a predicate until it holds or a budget runs out.
//
// The budget is a limit for a heavily loaded machine, never a measure of speed: a test waits for
// what it expects to happen, and only a fault uses the budget up. Checks that nothing happens wait
// for a later event that proves enough has happened (a queue drained, a later timer fired), never
// for time to pass.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace noctivar::testing {

// Generous: a shared build machine can stall a process for seconds.
inline constexpr std::chrono::milliseconds defaultWaitBudget = std::chrono::seconds(60);

// True as soon as `predicate()` holds; false when it still does not after `budget`.
template <class Predicate>
bool waitUntil(Predicate&& predicate, std::chrono::milliseconds budget = defaultWaitBudget) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + budget;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (predicate()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Short pauses first (most events are near), growing to a few milliseconds.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

} // namespace noctivar::testing
