#include "platform/os/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/clock_wait.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
  ManualClock clock(Clock::Instant{5s});
  EXPECT_EQ(clock.now(), Clock::Instant{5s});
  clock.advance(250ms);
  clock.advance(0ms);
  EXPECT_EQ(clock.now(), Clock::Instant{5250ms});
}

TEST(Clock, SystemClocksNeverGoBackwards) {
  for (Clock* clock : {&Clock::monotonic(), &Clock::rawUptime()}) {
    auto earlier = clock->now();
    EXPECT_GT(earlier.time_since_epoch(), 0ns);
    EXPECT_GE(clock->now(), earlier);
  }
}

// A condition-variable wait ends when its predicate holds or its clock reaches the deadline, whichever
// comes first; a deadline already passed does not wait, and a wake-up after the wait is harmless.
TEST(ClockWait, EndsOnThePredicateOrTheClocksDeadline) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable_any changed;
  bool ready = false;

  std::atomic<int> timedOut = -1;
  std::thread late([&] {
    std::unique_lock lock(mutex);
    timedOut = waitFor(changed, lock, clock, 2s, [&] { return ready; });
  });
  while (clock.pendingWakes() == 0) std::this_thread::yield();
  clock.advance(1999ms);
  EXPECT_EQ(timedOut, -1);
  clock.advance(1ms);
  late.join();
  EXPECT_EQ(timedOut, 0);

  std::atomic<int> signalled = -1;
  std::thread early([&] {
    std::unique_lock lock(mutex);
    signalled = waitFor(changed, lock, clock, 2s, [&] { return ready; });
  });
  while (clock.pendingWakes() == 0) std::this_thread::yield();
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  changed.notify_all();
  early.join();
  EXPECT_EQ(signalled, 1);
  clock.advance(5s);  // the armed wake-up comes after its wait has returned

  ready = false;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(waitUntil(changed, lock, clock, clock.now() - 1s, [&] { return ready; }));
}

}  // namespace
}  // namespace tamsel::platform
