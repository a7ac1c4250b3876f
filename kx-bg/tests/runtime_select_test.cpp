#include <chrono>
#include <future>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/tests/support.h"
#include "kx-bg/src/log/log.h"
#include "kx-core/kx-events/broadcast/broadcast.h"
#include "kx-core/kx-events/events/global_channels.h"

namespace runtime_select_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace broadcast = kx_events::broadcast;
namespace queue = kx_bg::runtime::queue;
using kx_bg::runtime::BusSource;
using kx_bg::runtime::Fair;
using kx_bg::runtime::Interval;
using kx_bg::runtime::ManualClock;
using kx_bg::runtime::Precedence;
using kx_bg::runtime::select;
using kx_bg::runtime::When;
using kx_bg::testing::settle;
using kx_bg::testing::start;

}  // namespace

// Outside the anonymous namespace: GCC warns about a coroutine frame that holds a file-local type
// when this file is compiled inside a unity batch (it is no longer the main file there), and
// pick's frames hold a Sources. The file's own namespace keeps the names apart.
struct Sources {
  asio::io_context context;
  ManualClock clock;
  broadcast::Sender<int> bus_tx;
  broadcast::Receiver<int> bus_rx;
  queue::Sender<std::string> queue_tx;
  queue::Receiver<std::string> queue_rx;
  Interval tick{clock, 1s};

  Sources() {
    auto bus = *broadcast::open<int>(16);
    bus_tx = std::move(bus.first);
    bus_rx = std::move(bus.second);
    auto q = *queue::open<std::string>(context.get_executor(), 16);
    queue_tx = std::move(q.first);
    queue_rx = std::move(q.second);
  }
};

using Picked = std::variant<broadcast::RecvResult<int>, std::expected<std::string, queue::ReceiveError>,
                            kx_bg::runtime::Instant>;

asio::awaitable<Picked> pick(Sources& s, auto& policy) {
  BusSource bus(s.bus_rx);
  co_return co_await select(policy, bus, s.queue_rx, s.tick);
}

namespace {

TEST(SelectTest, PrecedenceTakesTheFirstReadySourceInOrder) {
  Sources s;
  Precedence order;
  ASSERT_TRUE(s.tick.try_take());  // the first tick is due at once; take it out of the way
  ASSERT_TRUE(s.bus_tx.send(1));
  ASSERT_TRUE(s.queue_tx.try_send("q"));
  s.clock.advance(1s);

  std::vector<std::size_t> picked;
  for (int i = 0; i < 3; ++i) {
    auto got = start(s.context, pick(s, order));
    settle(s.context);
    ASSERT_TRUE(got->done);
    picked.push_back(got->value->index());
  }
  EXPECT_EQ(picked, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(SelectTest, FairLooksFirstAtEverySourceInTurnOverManyPasses) {
  Sources s;
  Fair fair(7);
  std::set<std::size_t> firsts;
  for (int i = 0; i < 60; ++i) {
    s.bus_tx.send(i);
    s.queue_tx.try_send("q");
    s.clock.advance(1s);
    auto got = start(s.context, pick(s, fair));
    settle(s.context);
    ASSERT_TRUE(got->done);
    firsts.insert(got->value->index());
    // Drain what was not picked, so that each pass starts with all three ready.
    while (s.bus_rx.try_receive()) {
    }
    while (s.queue_rx.try_receive()) {
    }
    while (s.tick.try_take()) {
    }
  }
  EXPECT_EQ(firsts, (std::set<std::size_t>{0, 1, 2}));
}

TEST(SelectTest, WaitsUntilOneSourceIsReadyAndLosersKeepTheirItems) {
  Sources s;
  Precedence order;
  ASSERT_TRUE(s.tick.try_take());
  auto got = start(s.context, pick(s, order));
  settle(s.context);
  EXPECT_FALSE(got->done);

  // The queue wins; its ready wait took the value from the channel, the others were cancelled.
  ASSERT_TRUE(s.queue_tx.try_send("first"));
  settle(s.context);
  ASSERT_TRUE(got->done);
  ASSERT_EQ(got->value->index(), 1u);
  EXPECT_EQ(std::get<1>(*got->value), "first");
  // The tick's sleep stays armed for the next pass instead of being cancelled.
  EXPECT_EQ(s.clock.sleepers(), 1u);

  // A race the queue loses: the bus event arrives first, and the queue's value sent right after
  // is still there for the next pass.
  auto second = start(s.context, pick(s, order));
  settle(s.context);
  ASSERT_TRUE(s.bus_tx.send(5));
  ASSERT_TRUE(s.queue_tx.try_send("second"));
  settle(s.context);
  ASSERT_TRUE(second->done);
  auto third = start(s.context, pick(s, order));
  settle(s.context);
  ASSERT_TRUE(third->done);
  std::multiset<std::size_t> indexes{second->value->index(), third->value->index()};
  EXPECT_EQ(indexes, (std::multiset<std::size_t>{0, 1}));
  const auto& q = second->value->index() == 1 ? *second->value : *third->value;
  EXPECT_EQ(std::get<1>(q), "second");
}

TEST(SelectTest, ClosedQueueCanBeUnwatched) {
  Sources s;
  Precedence order;
  ASSERT_TRUE(s.tick.try_take());
  { auto gone = std::move(s.queue_tx); }
  auto pick_closed = [&]() -> asio::awaitable<std::size_t> {
    BusSource bus(s.bus_rx);
    auto got = co_await select(order, bus, s.queue_rx);
    co_return got.index();
  };
  auto closed = start(s.context, pick_closed());
  settle(s.context);
  ASSERT_TRUE(closed->done);
  EXPECT_EQ(closed->value, 1u);
  EXPECT_EQ(s.queue_rx.try_receive(), std::unexpected(queue::ReceiveError::Closed));

  bool watching = false;
  auto pick_unwatched = [&]() -> asio::awaitable<std::size_t> {
    BusSource bus(s.bus_rx);
    When quiet(watching, s.queue_rx);
    auto got = co_await select(order, bus, quiet, s.tick);
    co_return got.index();
  };
  auto unwatched = start(s.context, pick_unwatched());
  settle(s.context);
  EXPECT_FALSE(unwatched->done);
  s.clock.advance(1s);
  settle(s.context);
  ASSERT_TRUE(unwatched->done);
  EXPECT_EQ(unwatched->value, 2u);
}

TEST(SelectTest, BusLagAndCloseAreHandedOut) {
  asio::io_context context;
  auto bus = *broadcast::open<int>(2);
  auto rx = std::move(bus.second);
  {
    auto tx = std::move(bus.first);
    for (int i = 0; i < 5; ++i) tx.send(i);
  }
  Precedence order;
  std::vector<std::string> seen;
  auto take_all = [&]() -> asio::awaitable<void> {
    BusSource source(rx);
    for (;;) {
      auto got = co_await select(order, source);
      auto& r = std::get<0>(got);
      if (r) {
        seen.push_back(std::to_string(**r));
      } else if (r.error().status == broadcast::RecvStatus::Lagged) {
        seen.push_back("lag " + std::to_string(r.error().missed));
      } else {
        seen.push_back("closed");
        co_return;
      }
    }
  };
  auto all = start(context, take_all());
  settle(context);
  ASSERT_TRUE(all->done);
  EXPECT_EQ(seen, (std::vector<std::string>{"lag 3", "3", "4", "closed"}));
}

TEST(SelectTest, TwoTicksUnderPrecedenceComeInOrder) {
  asio::io_context context;
  ManualClock clock;
  Interval fast(clock, 1ms);
  Interval slow(clock, 1s);
  Precedence order;
  auto pick_tick = [&]() -> asio::awaitable<std::size_t> { co_return (co_await select(order, fast, slow)).index(); };
  std::vector<std::size_t> picked;
  for (int i = 0; i < 3; ++i) {
    auto got = start(context, pick_tick());
    settle(context);
    if (!got->done) {
      clock.advance(1ms);
      settle(context);
    }
    ASSERT_TRUE(got->done);
    picked.push_back(*got->value);
  }
  // Both are due at once at first: the fast one is looked at first, then the slow one; then
  // only the fast one comes due again.
  EXPECT_EQ(picked, (std::vector<std::size_t>{0, 1, 0}));
}

// A whole select that loses a race against a timer takes nothing: the value that arrives later
// is there for the next wait.
TEST(SelectTest, CancelledSelectConsumesNothing) {
  using namespace asio::experimental::awaitable_operators;
  Sources s;
  Precedence order;
  auto wait_queue = [&]() -> asio::awaitable<std::size_t> { co_return (co_await select(order, s.queue_rx)).index(); };
  auto raced = start(s.context, wait_queue() || s.clock.sleep_for(1s));
  settle(s.context);
  EXPECT_FALSE(raced->done);
  s.clock.advance(1s);
  settle(s.context);
  ASSERT_TRUE(raced->done);
  EXPECT_FALSE(raced->failure);
  EXPECT_EQ(raced->value->index(), 1u);

  ASSERT_TRUE(s.queue_tx.try_send("kept"));
  auto next = start(s.context, s.queue_rx.receive());
  settle(s.context);
  ASSERT_TRUE(next->done);
  EXPECT_EQ(*next->value, "kept");
}

asio::awaitable<void> sum_bus_and_queue(broadcast::Receiver<int>& bus_rx, queue::Receiver<int>& queue_rx, long& total,
                                        int& closed_count, std::promise<void>& done) {
  Fair fair(1);
  BusSource bus(bus_rx);
  bool queue_open = true;
  bool bus_open = true;
  while (queue_open || bus_open) {
    When bus_watch(bus_open, bus);
    When queue_watch(queue_open, queue_rx);
    auto got = co_await select(fair, bus_watch, queue_watch);
    if (got.index() == 0) {
      auto& r = std::get<0>(got);
      if (r) {
        total += **r;
      } else if (r.error().status == broadcast::RecvStatus::Closed) {
        bus_open = false;
        ++closed_count;
      }
    } else {
      auto& r = std::get<1>(got);
      if (r) {
        total += *r;
      } else {
        queue_open = false;
        ++closed_count;
      }
    }
  }
  done.set_value();
}

asio::awaitable<void> feed_queue(queue::Sender<int> tx, int count) {
  for (int i = 1; i <= count; ++i) {
    if (!co_await tx.send(i)) co_return;
  }
}

// The bus and a queue fed from other threads, raced on a strand of a thread pool: every value
// of both arrives exactly once.
TEST(SelectTest, RacingOnAStrandAgainstOtherThreadsLosesNothing) {
  constexpr int count = 2000;
  asio::thread_pool pool(4);
  auto strand = asio::make_strand(pool);
  auto bus = *broadcast::open<int>(4096);
  auto bus_rx = std::move(bus.second);
  auto q = *queue::open<int>(strand, 4);
  auto queue_rx = std::move(q.second);
  long total = 0;
  int closed = 0;
  std::promise<void> done;
  asio::co_spawn(strand, sum_bus_and_queue(bus_rx, queue_rx, total, closed, done), asio::detached);
  asio::co_spawn(pool, feed_queue(std::move(q.first), count), asio::detached);
  {
    auto bus_tx = std::move(bus.first);
    std::thread feeder([&] {
      for (int i = 1; i <= count; ++i) bus_tx.send(i);
    });
    feeder.join();
  }
  done.get_future().wait();
  pool.join();
  EXPECT_EQ(total, 2L * count * (count + 1) / 2);
  EXPECT_EQ(closed, 2);
}

}  // namespace

namespace {

using kx_events::events::GlobalChannels;
using kx_events::events::GlobalEvent;

// The process bus as a source, next to the worker's tick, as the runtime's workers use it.
TEST(SelectTest, GlobalBusEventsAndLagsAreSelected) {
  asio::io_context context;
  ManualClock clock;
  auto bus = *GlobalChannels::create(2);
  GlobalChannels worker = bus;  // subscribes
  Interval tick(clock, 1s);
  ASSERT_TRUE(tick.try_take());
  Fair fair(3);
  auto next = [&]() -> asio::awaitable<std::string> {
    BusSource source(worker.receiver);
    auto got = co_await select(fair, source, tick);
    if (got.index() == 1) co_return "tick";
    auto& r = std::get<0>(got);
    if (!r) co_return kx_bg::log::debug_string(r.error());
    co_return (*r)->is<GlobalEvent::Shutdown>() ? "Shutdown" : "other";
  };
  ASSERT_TRUE(bus.send(GlobalEvent::Restart{}));
  ASSERT_TRUE(bus.send(GlobalEvent::Restart{}));
  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto got = start(context, next());
    settle(context);
    if (!got->done) {
      clock.advance(1s);
      settle(context);
    }
    ASSERT_TRUE(got->done);
    seen.push_back(*got->value);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Lagged(1)", "other", "Shutdown"}));
}

}  // namespace
}  // namespace runtime_select_test
