// Work for the app's main thread, now or after a delay, on the monotonic clock the delays count on.
//
// The library model and the views own no threads: everything they do runs as main-thread work
// through a scheduler. The app's loop (MainLoop, or the GUI toolkit's) is one; ManualScheduler is the
// tests' one, whose clock moves only when told to.
#pragma once

#include <cstdint>
#include <functional>

namespace noctivar::app {

class MainScheduler {
public:
  using Token = uint64_t;
  virtual ~MainScheduler() = default;

  // Monotonic seconds since an arbitrary origin.
  virtual double now() const = 0;
  // Queues `work` to run on the main thread `delay` seconds from now (0 or less: as soon as the main
  // thread is free). Work due at the same time runs in the order it was scheduled. Safe from any thread.
  virtual Token schedule(double delay, std::function<void()> work) = 0;
  // Drops queued work. True when it was still queued; false when it already ran or started, or the
  // token is unknown. Safe from any thread.
  virtual bool cancel(Token token) = 0;
};

} // namespace noctivar::app
