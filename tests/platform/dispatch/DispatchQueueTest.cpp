#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/log/Log.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace noctivar::platform;
using namespace std::chrono_literals;
using noctivar::testing::waitUntil;

namespace {

// Returns once a one-shot timer of `seconds` on `queue` has fired: every fire that a timer of the
// queue had due before then has run by now (or never will).
void runPast(DispatchQueue& queue, double seconds) {
  auto witness = makeSteadyTimer(queue, true);
  std::atomic<bool> fired{false};
  witness->schedule(seconds, 0, 0);
  witness->setHandler([&] { fired = true; });
  witness->resume();
  ASSERT_TRUE(waitUntil([&] { return fired.load(); }));
  queue.sync([&] { witness->cancel(); });
}

} // namespace

TEST(DispatchQueue, RunsItemsInOrderOnOneThread) {
  DispatchQueue queue("com.noctivar.test.order");
  std::vector<int> seen;
  std::thread::id first;
  bool oneThread = true;
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] {
      if (i == 0) first = std::this_thread::get_id();
      oneThread = oneThread && std::this_thread::get_id() == first;
      seen.push_back(i);
    });
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(oneThread);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(DispatchQueue, SyncFromItsOwnQueueIsRefusedInsteadOfDeadlocking) {
  DispatchQueue queue("com.noctivar.test.self");
  std::string message;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    EXPECT_EQ(DispatchQueue::current(), &queue);
    try {
      queue.sync([] {});
    } catch (const std::logic_error& e) {
      message = e.what();
    }
  });
  EXPECT_NE(message.find("com.noctivar.test.self"), std::string::npos);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(DispatchQueue::current(), nullptr);
}

TEST(DispatchQueue, SyncRethrowsAndTheQueueGoesOn) {
  DispatchQueue queue("com.noctivar.test.throw");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int value = 0;
  queue.sync([&] { value = 7; });
  EXPECT_EQ(value, 7);
}

// An async item that throws is said through the log (never straight to standard error, past its
// budget), and the queue goes on.
TEST(DispatchQueue, AnAsyncItemThatThrowsIsLoggedAndTheQueueGoesOn) {
  LogCapture capture;
  DispatchQueue queue("com.noctivar.test.async-throw");
  queue.async([] { throw std::runtime_error("Too many open files"); });
  queue.async([] { throw 7; });
  int value = 0;
  queue.sync([&] { value = 7; });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(capture.messages("engine"),
            (std::vector<std::string>{"queue com.noctivar.test.async-throw: work item threw: Too many open files",
                                      "queue com.noctivar.test.async-throw: work item threw"}));
}

TEST(DispatchQueue, SyncAcrossTwoQueuesWorks) {
  DispatchQueue a("com.noctivar.test.a"), b("com.noctivar.test.b");
  int value = 0;
  a.sync([&] { b.sync([&] { value = 1; }); });
  EXPECT_EQ(value, 1);
}

TEST(DispatchQueue, ReleasedFromItsOwnItemEndsCleanly) {
  auto queue = std::make_unique<DispatchQueue>("com.noctivar.test.release");
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto* raw = queue.release();
  raw->async([raw, &m, &cv, &done] {
    delete raw; // the owner lets go from inside: the thread detaches instead of joining itself
    std::lock_guard g(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, noctivar::testing::defaultWaitBudget, [&] { return done; }));
}

TEST(TimerSource, RepeatsUntilCancelledAndKeepsItsSettings) {
  DispatchQueue queue("com.noctivar.test.timer");
  auto timer = makeSteadyTimer(queue, true);
  std::atomic<int> fires{0};
  timer->schedule(0, 0.002, 0.0005);
  timer->setHandler([&] { ++fires; });
  timer->resume();
  ASSERT_TRUE(waitUntil([&] { return fires >= 5; }));
  queue.sync([&] { timer->cancel(); });
  int afterCancel = fires;
  EXPECT_GE(afterCancel, 5);
  EXPECT_TRUE(timer->isCancelled());
  EXPECT_TRUE(timer->isStrict());
  EXPECT_DOUBLE_EQ(timer->interval(), 0.002);
  EXPECT_DOUBLE_EQ(timer->leeway(), 0.0005);
  runPast(queue, 0.02); // ten intervals
  EXPECT_EQ(fires, afterCancel); // cancelled on its queue: nothing after
}

TEST(TimerSource, OneShotFiresOnceAndNotBeforeItsStart) {
  DispatchQueue queue("com.noctivar.test.once");
  auto timer = makeSteadyTimer(queue, false);
  std::atomic<int> fires{0};
  auto begin = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point firedAt;
  timer->schedule(0.01, 0, 0.001);
  timer->setHandler([&] {
    firedAt = std::chrono::steady_clock::now();
    ++fires;
  });
  timer->resume();
  runPast(queue, 0.04);
  EXPECT_EQ(fires, 1);
  EXPECT_GE(firedAt - begin, 10ms);
}

TEST(TimerSource, CancelBeforeTheFirstFireAndDestructionWithoutResume) {
  DispatchQueue queue("com.noctivar.test.cancel");
  std::atomic<int> fires{0};
  {
    auto timer = makeSteadyTimer(queue, true);
    timer->schedule(0.005, 0.005, 0);
    timer->setHandler([&] { ++fires; });
    timer->resume();
    timer->cancel();
    timer->resume(); // a cancelled timer stays cancelled
  }
  { auto idle = makeSteadyTimer(queue, true); }
  runPast(queue, 0.02); // past the cancelled timer's first four fires
  EXPECT_EQ(fires, 0);
}

TEST(TimerSource, QueuesReleasedWithArmedTimersLeaveNoDescriptorsBehind) {
  auto openDescriptors = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  int before = openDescriptors();
  for (int i = 0; i < 50; ++i) {
    auto queue = std::make_unique<DispatchQueue>("com.noctivar.test.leak");
    auto timer = makeSteadyTimer(*queue, true);
    timer->schedule(60, 60, 0); // still waiting when the queue goes
    timer->setHandler([] {});
    timer->resume();
    queue->sync([] {});
    if (i % 2) {
      queue.reset(); // the queue first, then the timer
      timer.reset();
    } else {
      timer.reset();
      queue.reset();
    }
  }
  EXPECT_LE(openDescriptors(), before + 2);
}

// Work carries the log's scope: an item submitted (async or sync), or a timer's handler set, while
// the thread serves a peer says its lines, and what it throws, as the peers'; an item submitted
// after runs as the process's own, even on the thread where a peer's item threw.
TEST(DispatchQueue, WorkRunsServingThePeerItWasSubmittedFor) {
  LogCapture capture;
  std::atomic<int> fired{0};
  DispatchQueue queue("com.noctivar.test.scope");
  auto peersTimer = makeSteadyTimer(queue, false);
  auto ownTimer = makeSteadyTimer(queue, false);
  {
    Log::PeerScope serving;
    queue.async([] { Log::engine().error("a peer's async"); });
    queue.sync([] { Log::engine().error("a peer's sync"); });
    queue.async([] { throw std::runtime_error("a peer's item"); });
    peersTimer->setHandler([&] {
      Log::engine().error("a peer's timer");
      ++fired;
    });
  }
  queue.async([] { Log::engine().error("our async"); });
  queue.sync([] { Log::engine().error("our sync"); });
  ownTimer->setHandler([&] {
    Log::engine().error("our timer");
    ++fired;
  });
  for (auto* timer : {peersTimer.get(), ownTimer.get()}) {
    timer->schedule(0, 0, 0);
    timer->resume();
  }
  ASSERT_TRUE(noctivar::testing::waitUntil([&] { return fired == 2; }));
  queue.sync([] {});

  const std::map<std::string, bool> peers{
      {"a peer's async", true}, {"a peer's sync", true}, {"queue com.noctivar.test.scope: work item threw: a peer's item", true},
      {"a peer's timer", true}, {"our async", false},    {"our sync", false},
      {"our timer", false}};
  std::map<std::string, bool> said;
  for (const LogLine& line : capture.lines()) said[line.message] = line.peerCaused;
  EXPECT_EQ(said, peers);
}
