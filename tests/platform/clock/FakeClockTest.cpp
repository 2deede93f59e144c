/*
 * Tests FakeClock, whose time moves only inside advance, which fires each due timer on its
 * DispatchQueue at its own deadline. It also covers local time and coarse range checks on
 * Clock::system.
 */
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"

#include <gtest/gtest.h>

#include <vector>

using namespace noctivar::platform;

TEST(FakeClock, TimersFireAtTheirDeadlinesInsideAdvance) {
  FakeClock clock(100);
  DispatchQueue queue("com.noctivar.test.fake");
  std::vector<double> slow, fast;
  auto a = clock.makeTimer(queue, false);
  // The first fire comes 1 after now, then every 1, so fires fall at 101 and 102 within the first
  // advance.
  a->schedule(1, 1, 0.2);
  a->setHandler([&] {
    EXPECT_TRUE(queue.isCurrent());
    slow.push_back(clock.now());
  });
  a->resume();
  auto b = clock.makeTimer(queue, true);
  b->schedule(0, 0.25, 0);
  b->setHandler([&] { fast.push_back(clock.now()); });
  b->resume();
  EXPECT_EQ(clock.activeTimers(), 2);

  clock.advance(2.1);
  EXPECT_DOUBLE_EQ(clock.now(), 102.1);
  EXPECT_EQ(slow, (std::vector<double>{101, 102}));
  // Fires every 0.25 from 100 through 102 make nine; the next one, at 102.25, is past 102.1.
  EXPECT_EQ(fast.size(), 9u); // 100, 100.25, ... 102
  EXPECT_DOUBLE_EQ(fast.front(), 100);

  b->cancel();
  clock.advance(1);
  EXPECT_EQ(fast.size(), 9u);
  // The slow timer fires a third time at 103.
  EXPECT_EQ(slow.size(), 3u);
  EXPECT_EQ(clock.activeTimers(), 1);
}

TEST(FakeClock, AHandlerMayCancelOrReplaceTimers) {
  FakeClock clock;
  DispatchQueue queue("com.noctivar.test.replace");
  std::unique_ptr<TimerSource> timer = clock.makeTimer(queue, true);
  int first = 0, second = 0;
  timer->schedule(0, 0.1, 0);
  timer->setHandler([&] {
    if (++first == 2) {
      timer->cancel();
      timer = clock.makeTimer(queue, true);
      timer->schedule(0.5, 0.5, 0);
      timer->setHandler([&] { ++second; });
      timer->resume();
    }
  });
  timer->resume();
  clock.advance(1.2);
  EXPECT_EQ(first, 2);
  // The cancel happens on the second fire at +0.1; the new timer starts 0.5 later, at +0.6, then
  // fires at +1.1, and +1.6 is past the end.
  EXPECT_EQ(second, 2); // at +0.6 and +1.1
}

TEST(FakeClock, LocalTimeMovesWithTheClockAndWrapsAtMidnight) {
  FakeClock clock;
  clock.setLocalTime(LocalTime{23, 59, 58, 500'000'000});
  EXPECT_EQ(clock.localTime(), (LocalTime{23, 59, 58, 500'000'000}));
  clock.advance(2);
  // 23:59:58.5 plus 2 seconds wraps to 00:00:00.5.
  EXPECT_EQ(clock.localTime(), (LocalTime{0, 0, 0, 500'000'000}));
}

TEST(SystemClock, MediaTimeNeverGoesBackAndLocalTimeIsInRange) {
  auto& clock = Clock::system();
  double a = clock.now(), b = clock.now();
  EXPECT_LE(a, b);
  auto t = clock.localTime();
  EXPECT_GE(t.hour, 0);
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.nanosecond, 1'000'000'000);
}
