#include "platform/dispatch/TimerSource.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace noctivar::platform {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s > 0 ? s : 0));
}

// Everything the loop touches lives here, so late callbacks never see a freed timer. The asio
// timer itself is only touched on the queue's thread.
struct TimerState : std::enable_shared_from_this<TimerState> {
  std::shared_ptr<asio::io_context> io;
  asio::steady_timer timer;
  bool strict;
  std::mutex lock; // guards the fields below
  std::function<void()> handler;
  bool handlerServesPeer = false; // the log's scope where the handler was set
  double start = 0, interval = 0, leeway = 0;
  bool resumed = false;
  uint64_t generation = 0; // bumped by every re-arm, so waits of an older schedule do nothing
  std::atomic<bool> cancelled{false};

  TimerState(std::shared_ptr<asio::io_context> context, bool strictTimer)
      : io(std::move(context)), timer(*io), strict(strictTimer) {}

  // On the queue's thread.
  void arm(uint64_t generationAtPost) {
    double startDelay;
    {
      std::lock_guard guard(lock);
      if (generationAtPost != generation || cancelled) return;
      startDelay = start;
    }
    wait(Clock::now() + seconds(startDelay), generationAtPost);
  }

  void wait(Clock::time_point deadline, uint64_t gen) {
    timer.expires_at(deadline);
    // The wait holds the state weakly: a wait left in a loop that stopped must not keep the loop
    // alive through the state (that cycle would leak the loop and its descriptors).
    timer.async_wait([weak = weak_from_this(), deadline, gen](const std::error_code& error) {
      auto self = weak.lock();
      if (error || !self) return;
      self->fire(deadline, gen);
    });
  }

  void fire(Clock::time_point deadline, uint64_t gen) {
    std::function<void()> work;
    bool servingPeer;
    double every;
    {
      std::lock_guard guard(lock);
      if (gen != generation || cancelled) return;
      work = handler;
      servingPeer = handlerServesPeer;
      every = interval;
    }
    if (work) DispatchQueue::runCarried(servingPeer, work);
    if (every <= 0 || cancelled) return;
    {
      std::lock_guard guard(lock);
      if (gen != generation) return; // rescheduled by the handler
    }
    // Next deadline on the original grid; fires missed while the queue was busy merge into one.
    auto step = seconds(every);
    auto next = deadline + step;
    auto now = Clock::now();
    if (next <= now) next += step * ((now - next) / step + 1);
    wait(next, gen);
  }
};

class SteadyTimer final : public TimerSource {
public:
  SteadyTimer(DispatchQueue& queue, bool strict) : state_(std::make_shared<TimerState>(queue.context(), strict)) {}
  ~SteadyTimer() override { cancel(); }

  void schedule(double start, double interval, double leeway) override {
    uint64_t gen;
    bool rearm;
    {
      std::lock_guard guard(state_->lock);
      state_->start = start;
      state_->interval = interval;
      state_->leeway = leeway;
      gen = ++state_->generation;
      rearm = state_->resumed;
    }
    if (rearm) post([gen](TimerState& s) { s.arm(gen); });
  }

  void setHandler(std::function<void()> handler) override {
    const bool servingPeer = Log::servingPeer();
    std::lock_guard guard(state_->lock);
    state_->handler = std::move(handler);
    state_->handlerServesPeer = servingPeer;
  }

  void resume() override {
    uint64_t gen;
    {
      std::lock_guard guard(state_->lock);
      if (state_->resumed || state_->cancelled) return;
      state_->resumed = true;
      gen = state_->generation;
    }
    post([gen](TimerState& s) { s.arm(gen); });
  }

  void cancel() override {
    if (state_->cancelled.exchange(true)) return;
    {
      std::lock_guard guard(state_->lock);
      ++state_->generation;
      state_->handler = nullptr; // let go of what the handler holds
    }
    post([](TimerState& s) { s.timer.cancel(); });
  }

  bool isCancelled() const override { return state_->cancelled; }
  double interval() const override {
    std::lock_guard guard(state_->lock);
    return state_->interval;
  }
  double leeway() const override {
    std::lock_guard guard(state_->lock);
    return state_->leeway;
  }
  bool isStrict() const override { return state_->strict; }

private:
  // Runs `f` on the queue; once the queue's loop has ended no thread uses the timer any more, so
  // it runs here instead of waiting in a loop that never runs again.
  template <class F> void post(F f) {
    if (state_->io->stopped()) {
      f(*state_);
      return;
    }
    asio::post(*state_->io, [state = state_, f = std::move(f)] { f(*state); });
  }

  std::shared_ptr<TimerState> state_;
};

} // namespace

std::unique_ptr<TimerSource> makeSteadyTimer(DispatchQueue& queue, bool strict) {
  return std::make_unique<SteadyTimer>(queue, strict);
}

} // namespace noctivar::platform
