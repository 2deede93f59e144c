/*
 * Tests two notification centres: one that carries posts between separate connections to a session
 * bus, and one that delivers within the process. Counter handlers record each delivery under a
 * mutex, check that it ran on the queue it was registered with, and wake waiters. Each test
 * registers observers, posts names, waits for counts, and then cancels a token to show that later
 * posts no longer reach it. ScopedEnv points the bus variables at paths that don't exist, so the
 * test can check what posting and observing do with no bus.
 */
#include "platform/log/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "platform/notify/LocalNotificationCenter.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/Requires.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace noctivar::platform;
using namespace std::chrono_literals;

namespace {

// Counts deliveries and lets a test wait for a number of them.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  // When set, each delivery also checks that it runs on this queue; once any delivery runs
  // elsewhere, onRightQueue stays false.
  DispatchQueue* expectedQueue = nullptr;
  bool onRightQueue = true;

  // The closure captures this, so the Counter must outlive every registration that can still
  // deliver to it; notifying under the lock wakes waitFor after count has changed.
  std::function<void()> handler() {
    return [this] {
      std::lock_guard g(m);
      if (expectedQueue) onRightQueue = onRightQueue && expectedQueue->isCurrent();
      ++count;
      cv.notify_all();
    };
  }
  // Returns false if fewer than n deliveries arrive within the default budget; the predicate also
  // covers deliveries that landed before the wait began.
  bool waitFor(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, noctivar::testing::defaultWaitBudget, [&] { return count >= n; });
  }
};

// Sets an environment variable for the length of a scope.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  // Keeps the earlier value, if there was one, for the destructor; a null value unsets the
  // variable for the scope.
  ScopedEnv(const char* n, const char* value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  // Puts back the earlier value, or unsets the variable when it had none.
  ~ScopedEnv() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

} // namespace

TEST(DbusNotificationCenter, DeliversByNameAcrossConnectionsOnTheObserversQueue) {
  noctivar::testing::PrivateBus bus; // the counts below hold only where no other test posts
  NOCTIVAR_REQUIRE_BUS(!bus.address().empty());
  Counter settings, next;
  DispatchQueue queue("com.noctivar.test.notify"); // outlives the centres that deliver to it
  // Two centres on one bus address, so each post crosses from one connection to the other.
  DbusNotificationCenter poster(bus.address()), observer(bus.address());
  settings.expectedQueue = &queue;
  int t1 = 0, t2 = 0;
  // observe returns 0 on success and writes a token into its last argument; the tokens must differ
  // so that each registration can be cancelled alone.
  ASSERT_EQ(observer.observe("com.noctivar.settings-changed", queue, settings.handler(), t1), 0);
  ASSERT_EQ(observer.observe("com.noctivar.next-scene", queue, next.handler(), t2), 0);
  EXPECT_NE(t1, t2);

  EXPECT_EQ(poster.post("com.noctivar.settings-changed"), 0);
  EXPECT_EQ(poster.post("com.noctivar.settings-changed"), 0);
  EXPECT_TRUE(settings.waitFor(2));
  EXPECT_TRUE(settings.onRightQueue);

  // A cancelled registration hears nothing more; the other one still does.
  observer.cancel(t1);
  EXPECT_EQ(poster.post("com.noctivar.settings-changed"), 0);
  EXPECT_EQ(poster.post("com.noctivar.next-scene"), 0);
  EXPECT_TRUE(next.waitFor(1));
  // The empty sync waits for blocks already queued, so a stray settings delivery after the cancel
  // would show in the count below.
  queue.sync([] {});
  // Handlers write count on the queue's thread, so it is read under the same mutex.
  std::lock_guard g(settings.m);
  EXPECT_EQ(settings.count, 2);
}

TEST(DbusNotificationCenter, NamesThatOnlyDifferInPunctuationStayApart) {
  // If '-' and '_' mapped to the same path character, these two names would share one object path.
  EXPECT_NE(DbusNotificationCenter::objectPath("com.noctivar.next-scene"),
            DbusNotificationCenter::objectPath("com.noctivar.next_scene"));
  EXPECT_EQ(DbusNotificationCenter::objectPath("a").rfind("/com/noctivar/notification/", 0), 0u);
}

TEST(DbusNotificationCenter, WithoutABusPostingIsALoggedNoOpAndObservingFails) {
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/noctivar-test-bus");
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent");
  noctivar::platform::LogCapture capture;
  DispatchQueue queue("com.noctivar.test.nobus");
  DbusNotificationCenter center;
  // With no bus, post returns non-zero and logs one engine line that begins with the prefix below.
  EXPECT_NE(center.post("com.noctivar.next-scene"), 0);
  auto lines = capture.messages("engine");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("notify: no session bus; com.noctivar.next-scene not posted: ", 0), 0u);
  int token = -1;
  // Observing fails and leaves the token at its starting value of -1.
  EXPECT_NE(center.observe("com.noctivar.next-scene", queue, [] {}, token), 0);
  EXPECT_EQ(token, -1);
}

TEST(LocalNotificationCenter, DeliversToEveryObserverOfTheName) {
  DispatchQueue queue("com.noctivar.test.local");
  LocalNotificationCenter center;
  Counter a, b;
  int ta = 0, tb = 0;
  center.observe("x", queue, a.handler(), ta);
  center.observe("y", queue, b.handler(), tb);
  center.post("x");
  center.post("x");
  center.cancel(ta);
  center.post("x");
  // sync runs after the queued deliveries, so the counts are final: two posts before the cancel
  // reach a, the third does not, and b hears no "x".
  queue.sync([] {});
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(b.count, 0);
}
