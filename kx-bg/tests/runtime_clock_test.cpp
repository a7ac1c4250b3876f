/*
 * Exercises the runtime's time and wake-up primitives through coroutines started on an io_context.
 * These are ManualClock sleeps that end only when advance reaches their deadline, a SteadyClock
 * sleep on real time, Interval's fixed-phase tick schedule and the Doorbell's kept ring. Each
 * asynchronous test starts a coroutine with start, calls settle, then checks the outcome's done
 * flag and value. ManualClock time moves only when a test calls advance, so every deadline check
 * is exact.
 */
#include <chrono>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/wake.h"
#include "kx-bg/tests/support.h"

namespace runtime_clock_test {
namespace {

using namespace std::chrono_literals;
using kx_bg::runtime::Instant;
using kx_bg::runtime::Interval;
using kx_bg::runtime::ManualClock;
using kx_bg::testing::settle;
using kx_bg::testing::start;
namespace asio = boost::asio;

// The deadline is t0 + 10s. An advance of 9999 ms leaves the sleep 1 ms short, and the extra 1 ms
// reaches the deadline exactly, so time equal to the deadline is enough to wake it.
TEST(ManualClockTest, SleepEndsWhenTimeReachesTheDeadlineNotBefore) {
  asio::io_context context;
  ManualClock clock;
  const Instant t0 = clock.now();
  auto slept = start(context, clock.sleep_for(10s));
  settle(context);
  EXPECT_FALSE(slept->done);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_EQ(clock.next_deadline(), t0 + 10s);

  clock.advance(9999ms);
  settle(context);
  EXPECT_FALSE(slept->done);

  clock.advance(1ms);
  settle(context);
  ASSERT_TRUE(slept->done);
  EXPECT_EQ(slept->value, true);
  // sleepers falls back to zero once the sleep has completed, so a finished sleep leaves nothing
  // registered on the clock.
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A deadline one second in the past completes on the first settle, with no advance at all.
TEST(ManualClockTest, PassedDeadlineCompletesAtOnce) {
  asio::io_context context;
  ManualClock clock;
  auto slept = start(context, clock.sleep_until(clock.now() - 1s));
  settle(context);
  ASSERT_TRUE(slept->done);
  EXPECT_EQ(slept->value, true);
}

// The || operator finishes with the first coroutine to complete and cancels the other. Index 0
// means the 1 s sleep won, and a sleeper count of zero shows the cancelled 1 h sleep was removed
// from the clock.
TEST(ManualClockTest, SleepThatLosesARaceIsCancelledAndForgotten) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context context;
  ManualClock clock;
  auto raced = start(context, clock.sleep_for(1s) || clock.sleep_for(1h));
  clock.advance(1s);
  settle(context);
  ASSERT_TRUE(raced->done);
  EXPECT_EQ(raced->value->index(), 0u);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// UTC and monotonic time are kept apart. advance moves both by 43 200 s, while set_utc rewinds
// only the UTC reading.
TEST(ManualClockTest, AdvanceMovesUtcTooAndSetUtcLeavesMonotonicAlone) {
  ManualClock clock;
  const auto utc0 = clock.utc_now();
  const auto t0 = clock.now();
  clock.advance(43'200s);
  EXPECT_EQ(clock.utc_now() - utc0, 43'200s);
  clock.set_utc(utc0);
  EXPECT_EQ(clock.utc_now(), utc0);
  EXPECT_EQ(clock.now() - t0, 43'200s);
}

TEST(SteadyClockTest, ShortSleepCompletes) {
  asio::io_context context;
  kx_bg::runtime::SteadyClock clock;
  auto slept = start(context, clock.sleep_for(1ms));
  // run returns once the context has no work left, which here means the real 1 ms sleep has
  // finished.
  context.run();
  EXPECT_EQ(slept->value, true);
}

// The first try_take returns the construction instant t0 at once. The next tick is due at t0 + 1s,
// so after 999 ms nothing is due, and 1 ms later exactly t0 + 1s comes out.
TEST(IntervalTest, FirstTickAtOnceThenOnePeriodApart) {
  ManualClock clock;
  const Instant t0 = clock.now();
  Interval interval(clock, 1s);
  EXPECT_EQ(interval.try_take(), t0);
  EXPECT_EQ(interval.try_take(), std::nullopt);
  clock.advance(999ms);
  EXPECT_EQ(interval.try_take(), std::nullopt);
  clock.advance(1ms);
  EXPECT_EQ(interval.try_take(), t0 + 1s);
  EXPECT_EQ(interval.try_take(), std::nullopt);
}

TEST(IntervalTest, MissedTicksComeBackToBackUntilCaughtUp) {
  ManualClock clock;
  const Instant t0 = clock.now();
  Interval interval(clock, 100ms);
  ASSERT_TRUE(interval.try_take());
  clock.advance(350ms);  // busy through three ticks
  std::vector<Instant> burst;
  while (auto due = interval.try_take()) burst.push_back(*due);
  EXPECT_EQ(burst, (std::vector<Instant>{t0 + 100ms, t0 + 200ms, t0 + 300ms}));
  // The schedule keeps its phase: the next tick is at 400 ms, not 450 ms.
  EXPECT_EQ(interval.next_due(), t0 + 400ms);
}

TEST(IntervalTest, ZeroPeriodIsTakenAsOneMillisecond) {
  ManualClock clock;
  Interval interval(clock, 0ms);
  // period() reports the adjusted 1 ms, not the 0 ms passed in.
  EXPECT_EQ(interval.period(), 1ms);
}

// reset drops the backlog left after 5 s with no take. No tick is due right away, and the next one
// comes a full period after the reset.
TEST(IntervalTest, ResetStartsTheScheduleFromNow) {
  ManualClock clock;
  Interval interval(clock, 1s);
  ASSERT_TRUE(interval.try_take());
  clock.advance(5s);
  interval.reset();
  EXPECT_EQ(interval.try_take(), std::nullopt);
  EXPECT_EQ(interval.next_due(), clock.now() + 1s);
}

// The first tick, due at t0, comes without waiting. The second needs one 10 s advance and the
// third another, so the coroutine finishes only after 20 s.
TEST(IntervalTest, TickWaitsOnTheClock) {
  asio::io_context context;
  ManualClock clock;
  const Instant t0 = clock.now();
  Interval interval(clock, 10s);
  auto ticks = [&]() -> asio::awaitable<std::vector<Instant>> {
    std::vector<Instant> out;
    for (int i = 0; i < 3; ++i) out.push_back(*co_await interval.tick());
    co_return out;
  };
  auto outcome = start(context, ticks());
  settle(context);
  EXPECT_FALSE(outcome->done);
  clock.advance(10s);
  settle(context);
  EXPECT_FALSE(outcome->done);
  clock.advance(10s);
  settle(context);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(*outcome->value, (std::vector<Instant>{t0, t0 + 10s, t0 + 20s}));
}

}  // namespace

namespace {

using kx_bg::runtime::Doorbell;

// A ring with no waiter is stored, and the first later wait takes it at once. A second wait then
// stays pending until a new ring.
TEST(DoorbellTest, RingWithNobodyWaitingIsKeptForTheNextWait) {
  asio::io_context context;
  Doorbell bell;
  bell.ring();
  bell.ring();  // rings do not pile up: one wait takes them
  auto first = start(context, bell.wait());
  settle(context);
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->value, true);

  auto second = start(context, bell.wait());
  settle(context);
  EXPECT_FALSE(second->done);
  bell.ring();
  settle(context);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->value, true);
}

TEST(DoorbellTest, CancelledWaitLeavesNoWaiterBehind) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context context;
  ManualClock clock;
  Doorbell bell;
  auto raced = start(context, bell.wait() || clock.sleep_for(1s));
  settle(context);
  clock.advance(1s);
  settle(context);
  ASSERT_TRUE(raced->done);
  // Index 1 means the 1 s sleep won and the doorbell wait was cancelled.
  EXPECT_EQ(raced->value->index(), 1u);
  // The ring after the cancelled wait is kept, not handed to the dead waiter.
  bell.ring();
  auto next = start(context, bell.wait());
  settle(context);
  ASSERT_TRUE(next->done);
  EXPECT_EQ(next->value, true);
}

}  // namespace
}  // namespace runtime_clock_test
