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

// For work whose length is the machine's, not the code's (a cold start that compiles shaders takes
// tens of seconds on a loaded machine under sanitizers): true as soon as `predicate()` holds; false
// once `progress()`, a measure that moves while the work goes on, stayed put for `stallBudget`, or
// when `limit` has passed in all (work that moves forever and never ends).
template <class Predicate, class Progress>
bool waitWhileProgressing(Predicate&& predicate, Progress&& progress, std::chrono::milliseconds stallBudget,
                          std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto seen = progress();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return predicate();
    if (!waitUntil([&] { return predicate() || progress() != seen; }, std::min(stallBudget, left))) return predicate();
    if (predicate()) return true;
  }
}

} // namespace noctivar::testing
