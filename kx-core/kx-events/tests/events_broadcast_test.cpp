/*
 * Tests the broadcast channel: a ring of fixed capacity shared by copies of a Sender and by
 * Receivers. Each receiver reads what was sent after it subscribed, and one that falls behind gets
 * one Lagged report with the count it lost, then resumes at the oldest held value. Further cases
 * cover the capacity check, send with no receivers, closing when the last sender goes, shared
 * storage, asio waits with cancellation and timer races, filtered receivers, and ordering under
 * many threads. take and drain flatten each try_receive into a Got, so a whole read history
 * compares in one assertion.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "kx-core/kx-events/broadcast/broadcast.h"
#include "kx-core/kx-events/broadcast/broadcast_wait.h"

namespace events_broadcast_test {
namespace {

namespace asio = boost::asio;
using kx_events::broadcast::OpenError;
using kx_events::broadcast::Receiver;
using kx_events::broadcast::RecvError;
using kx_events::broadcast::RecvStatus;
using kx_events::broadcast::Sender;

// What one try_receive gave, flattened so a whole history compares in one assertion.
struct Got {
  // A successful read is recorded as Empty with the value, so tests only send non-negative
  // numbers, keeping a value apart from empty() with its -1.
  RecvStatus status;  // Empty stands for "a value" when value >= 0
  std::int64_t value = -1;
  std::uint64_t missed = 0;
  friend bool operator==(const Got&, const Got&) = default;
};

Got value(std::int64_t v) { return {RecvStatus::Empty, v, 0}; }
Got lagged(std::uint64_t n) { return {RecvStatus::Lagged, -1, n}; }
Got empty() { return {RecvStatus::Empty, -1, 0}; }
Got closed() { return {RecvStatus::Closed, -1, 0}; }

std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{status " << static_cast<int>(g.status) << ", value " << g.value << ", missed "
            << g.missed << "}";
}

// The success value is a handle to the stored value and is read through twice; an error carries
// its status and, for a lag, the missed count.
Got take(Receiver<int>& rx) {
  auto r = rx.try_receive();
  if (r) return value(**r);
  return {r.error().status, -1, r.error().missed};
}

// Reads exactly max_reads times even after empty or closed, so a case can assert that those
// outcomes repeat.
std::vector<Got> drain(Receiver<int>& rx, std::size_t max_reads) {
  std::vector<Got> out;
  for (std::size_t i = 0; i < max_reads; ++i) out.push_back(take(rx));
  return out;
}

TEST(EventsBroadcast, ZeroCapacityIsRefused) {
  auto ch = kx_events::broadcast::open<int>(0);
  ASSERT_FALSE(ch);
  EXPECT_EQ(ch.error(), OpenError::ZeroCapacity);
  EXPECT_EQ(fmt::format("{}", ch.error()), "channel capacity must be at least 1");
}

struct LagCase {
  std::string name;
  std::size_t capacity;
  int sent;
  std::vector<Got> expected;  // what the receiver, idle while everything was sent, reads next
};

class EventsBroadcastLag : public testing::TestWithParam<LagCase> {};

// Sends 0 to sent-1 while the receiver reads nothing, then compares its next reads with the case's
// expected list.
TEST_P(EventsBroadcastLag, IdleReceiverSkipsToOldestHeld) {
  const auto& c = GetParam();
  auto [tx, rx] = kx_events::broadcast::open<int>(c.capacity).value();
  for (int i = 0; i < c.sent; ++i) ASSERT_TRUE(tx.send(i));
  EXPECT_EQ(drain(rx, c.expected.size()), c.expected);
}

// one_over: a ring of 4 given 0 to 4 holds 1 to 4, so the first read reports lagged(1) and yields
// no value. far_behind: 10 sent leave 6 to 9, so 6 are missed. capacity_one: 3 sent leave only 2,
// so 2 are missed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsBroadcastLag,
    testing::Values(
        LagCase{"nothing_sent", 4, 0, {empty(), empty()}},
        LagCase{"within_capacity", 4, 3, {value(0), value(1), value(2), empty()}},
        LagCase{"exactly_full", 4, 4, {value(0), value(1), value(2), value(3), empty()}},
        LagCase{"one_over", 4, 5, {lagged(1), value(1), value(2), value(3), value(4), empty()}},
        LagCase{"far_behind", 4, 10, {lagged(6), value(6), value(7), value(8), value(9), empty()}},
        LagCase{"capacity_one", 1, 3, {lagged(2), value(2), empty()}},
        LagCase{"bus_size_4097", 4096, 4097, {lagged(1), value(1), value(2)}}),
    [](const auto& info) { return info.param.name; });

// send returns the number of receivers: early, late and later make 3. Only early existed when 1
// was sent, and resubscribe starts at the current end rather than at early's position.
TEST(EventsBroadcast, SubscribersSeeOnlyWhatIsSentAfterThey) {
  auto [tx, early] = kx_events::broadcast::open<int>(8).value();
  ASSERT_TRUE(tx.send(1));
  auto late = tx.subscribe();
  auto later = early.resubscribe();
  ASSERT_EQ(tx.send(2).value(), 3u);
  EXPECT_EQ(drain(early, 3), (std::vector<Got>{value(1), value(2), empty()}));
  EXPECT_EQ(drain(late, 2), (std::vector<Got>{value(2), empty()}));
  EXPECT_EQ(drain(later, 2), (std::vector<Got>{value(2), empty()}));
}

// With no receiver left, the failed send hands the 5000-byte string back in its error instead of
// dropping it.
TEST(EventsBroadcast, SendFailsOnlyWithoutReceiversAndGivesTheValueBack) {
  auto [tx, rx] = kx_events::broadcast::open<std::string>(4).value();
  EXPECT_EQ(tx.send("kept").value(), 1u);
  { auto dropped = std::move(rx); }
  auto r = tx.send(std::string(5000, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(5000, 'x'));
  auto again = tx.subscribe();  // a new receiver makes sending possible again
  EXPECT_TRUE(tx.send("after"));
  EXPECT_EQ(*again.try_receive().value(), "after");
}

// Copies of a sender share the channel, which closes only when every copy is gone; until then an
// exhausted receiver reads empty.
TEST(EventsBroadcast, ClosesWhenLastSenderGoesAfterDraining) {
  auto [tx, rx] = kx_events::broadcast::open<int>(4).value();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  { auto gone = std::move(tx); }
  ASSERT_TRUE(tx2.send(2));
  EXPECT_EQ(drain(rx, 3), (std::vector<Got>{value(1), value(2), empty()}))
      << "one sender left: not closed";
  { auto gone = std::move(tx2); }
  EXPECT_EQ(drain(rx, 2), (std::vector<Got>{closed(), closed()}));
}

// Capacity 2 with 0, 1 and 2 sent: the lag report, then the held values, all come before Closed,
// which then repeats.
TEST(EventsBroadcast, DrainsHeldValuesBeforeReportingClosed) {
  auto [tx, rx] = kx_events::broadcast::open<int>(2).value();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
  { auto gone = std::move(tx); }
  EXPECT_EQ(drain(rx, 5), (std::vector<Got>{lagged(1), value(1), value(2), closed(), closed()}));
}

// Both handles point at the one stored vector; copying through a handle gives a separate vector,
// so changing it leaves the other receiver's value as 7.
TEST(EventsBroadcast, ValueIsHeldOnceAndCopiesAreIndependent) {
  auto [tx, a] = kx_events::broadcast::open<std::vector<std::uint8_t>>(4).value();
  auto b = tx.subscribe();
  ASSERT_TRUE(tx.send(std::vector<std::uint8_t>(4096, 7)));
  auto va = a.try_receive().value();
  auto vb = b.try_receive().value();
  EXPECT_EQ(va.get(), vb.get()) << "both receivers share the one stored frame";
  auto mine = *va;
  mine[0] = 1;
  EXPECT_EQ((*vb)[0], 7);
  EXPECT_EQ(mine[0], 1);
}

// Six values in a ring of 4 leave 4 pending; the lag report removes none of them, and only the
// following value read brings the count to 3.
TEST(EventsBroadcast, PendingCountsWhatIsStillHeld) {
  auto [tx, rx] = kx_events::broadcast::open<int>(4).value();
  EXPECT_EQ(rx.pending(), 0u);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(tx.send(i));
  EXPECT_EQ(rx.pending(), 4u);
  (void)rx.try_receive();  // the lag report
  (void)rx.try_receive();
  EXPECT_EQ(rx.pending(), 3u);
}

// --- waiting -------------------------------------------------------------------------------

TEST(EventsBroadcastWait, CancelledWaitConsumesNothing) {
  // would_block marks that the handler has not run yet; it is never a result the wait itself
  // gives.
  asio::io_context io;
  auto [tx, rx] = kx_events::broadcast::open<int>(4).value();
  asio::cancellation_signal signal;
  boost::system::error_code result = asio::error::would_block;
  kx_events::broadcast::async_wait_ready(
      rx, asio::bind_cancellation_slot(
              signal.slot(),
              asio::bind_executor(io, [&](boost::system::error_code ec) { result = ec; })));
  io.poll();
  EXPECT_EQ(result, asio::error::would_block) << "nothing sent: still waiting";
  // A terminal cancellation completes the wait with operation_aborted, and the value sent
  // afterwards is still read, so the cancelled wait consumed nothing.
  signal.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(result, asio::error::operation_aborted);
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(take(rx), value(5));
}

TEST(EventsBroadcastWait, WaitCompletesOnSendAndOnClose) {
  asio::io_context io;
  auto [tx, rx] = kx_events::broadcast::open<int>(4).value();
  std::vector<boost::system::error_code> results;
  auto on_ready = [&](boost::system::error_code ec) { results.push_back(ec); };
  kx_events::broadcast::async_wait_ready(rx, asio::bind_executor(io, on_ready));
  io.poll();
  EXPECT_TRUE(results.empty());
  ASSERT_TRUE(tx.send(1));
  // poll leaves the io_context stopped once it runs out of work, so restart is needed before it
  // can run the completion.
  io.restart();
  io.poll();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(take(rx), value(1));

  // A wait also completes without error when the last sender goes; the close itself is seen only
  // by the next take.
  kx_events::broadcast::async_wait_ready(rx, asio::bind_executor(io, on_ready));
  { auto gone = std::move(tx); }
  io.restart();
  io.poll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1]);
  EXPECT_EQ(take(rx), closed());
}

TEST(EventsBroadcastWait, LosingARaceAgainstATimerLosesNoEvent) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto [tx, rx] = kx_events::broadcast::open<int>(4).value();
  std::vector<Got> seen;
  asio::co_spawn(
      io,
      [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        // A zero-length timer is due at once, so it wins the first race while nothing has been
        // sent, and the test records empty().
        asio::steady_timer expired(io, std::chrono::steady_clock::duration::zero());
        auto first = co_await (kx_events::broadcast::ready(rx) ||
                               expired.async_wait(asio::use_awaitable));
        seen.push_back(first.index() == 1 ? empty() : take(rx));
        tx.send(9).value();
        asio::steady_timer never(io, std::chrono::hours(1));
        // The value 9 is already held, so ready wins and cancels the hour-long timer; the test
        // checks that the earlier lost race did not consume this event.
        auto second = co_await (kx_events::broadcast::ready(rx) ||
                                never.async_wait(asio::use_awaitable));
        if (second.index() == 0) seen.push_back(take(rx));
        { auto gone = std::move(tx); }
        auto last = co_await kx_events::broadcast::receive(rx);
        seen.push_back(last ? value(**last) : Got{last.error().status, -1, last.error().missed});
      },
      asio::detached);
  io.run();
  EXPECT_EQ(seen, (std::vector<Got>{empty(), value(9), closed()}));
}

// --- filtered receivers ----------------------------------------------------------------------

bool is_even(const int& v) { return v % 2 == 0; }

// Values the filter does not pass are never handed out, however many the ring dropped meanwhile;
// a passing value the ring dropped is still reported as missed.
TEST(EventsBroadcastFilter, SkipsWhatTheFilterRefusesWithoutCountingItMissed) {
  // Of 1, 3, 4 and 5 only 4 passes the filter, so one read yields it and the next is empty.
  auto [tx, rx] = kx_events::broadcast::open<int>(4).value();
  rx.set_filter(&is_even);
  for (int v : {1, 3, 4, 5}) ASSERT_TRUE(tx.send(v));
  EXPECT_EQ(drain(rx, 2), (std::vector<Got>{value(4), empty()}));

  // While it waits, twenty refused values pass a ring of four: nothing is missed.
  std::vector<bool> woken;
  rx.wait([&](bool cancelled) { woken.push_back(cancelled); });
  // Twenty odd values (1 to 39) pass a ring of 4 without waking the waiter and without a lag
  // report, because the filter refuses them all.
  for (int v = 1; v < 40; v += 2) ASSERT_TRUE(tx.send(v));
  EXPECT_TRUE(woken.empty());
  ASSERT_TRUE(tx.send(6));
  EXPECT_EQ(woken, std::vector<bool>{false});
  EXPECT_EQ(drain(rx, 2), (std::vector<Got>{value(6), empty()}));

  // Not waiting: passing values overwritten by the ring are a lag, as for any receiver.
  for (int v : {8, 10, 12, 14, 16, 18}) ASSERT_TRUE(tx.send(v));
  // Six even values in a ring of 4 overwrite 8 and 10, so the receiver reports lagged(2) and then
  // reads 12 to 18.
  EXPECT_EQ(drain(rx, 5), (std::vector<Got>{lagged(2), value(12), value(14), value(16), value(18)}));
}

// A wait starts only for a passing value; refused values already there do not end it, a passing
// one does at once, and the close always does.
TEST(EventsBroadcastFilter, WaitsWakeForPassingValuesAndTheCloseOnly) {
  auto [tx, rx] = kx_events::broadcast::open<int>(8).value();
  rx.set_filter(&is_even);
  std::vector<bool> woken;
  auto on_wake = [&](bool cancelled) { woken.push_back(cancelled); };
  ASSERT_TRUE(tx.send(1));
  // Only the refused 1 is held, so the wait is registered and returns a nonzero id; cancel_wait
  // then calls the callback with true.
  const auto id = rx.wait(on_wake);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(woken.empty());
  rx.cancel_wait(id);
  EXPECT_EQ(woken, std::vector<bool>{true});

  ASSERT_TRUE(tx.send(2));
  // A passing value is already held, so wait calls the callback at once with false and returns 0
  // instead of an id.
  EXPECT_EQ(rx.wait(on_wake), 0u);
  EXPECT_EQ(woken, (std::vector<bool>{true, false}));
  EXPECT_EQ(take(rx), value(2));

  rx.wait(on_wake);
  { auto gone = std::move(tx); }
  EXPECT_EQ(woken, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(take(rx), closed());
}

// Two receivers of one channel, each with the same filter function and a context of its own
// (here the remainder it wants): each takes and wakes for its own values only, and the context
// stays alive with a pending wait after its receiver is gone.
bool has_remainder(const int& value, const void* wanted) { return value % 3 == *static_cast<const int*>(wanted); }

TEST(EventsBroadcastFilter, AContextFilterSortsOneChannelForManyReceivers) {
  auto [tx, one] = kx_events::broadcast::open<int>(8).value();
  auto two = tx.subscribe();
  // Each receiver holds its own shared context: one keeps values with remainder 1 and two keeps
  // remainder 2 modulo 3.
  one.set_filter(&has_remainder, std::make_shared<const int>(1));
  two.set_filter(&has_remainder, std::make_shared<const int>(2));
  std::vector<bool> woken_two;
  two.wait([&](bool cancelled) { woken_two.push_back(cancelled); });
  // 3, 4, 6 and 7 have remainders 0, 1, 0 and 1, so two is not woken, while one reads 4 and 7; 8,
  // with remainder 2, then wakes two.
  for (int v : {3, 4, 6, 7}) ASSERT_TRUE(tx.send(v));
  EXPECT_TRUE(woken_two.empty());
  EXPECT_EQ(drain(one, 3), (std::vector<Got>{value(4), value(7), empty()}));
  ASSERT_TRUE(tx.send(8));
  EXPECT_EQ(woken_two, std::vector<bool>{false});
  EXPECT_EQ(drain(two, 2), (std::vector<Got>{value(8), empty()}));

  {
    auto gone = std::move(two);
    // The receiver is destroyed with a wait still pending, so the filter keeps running against its
    // context.
    gone.wait([](bool) {});
  }
  // 9 and 11 have remainders 0 and 2, so one reads nothing; the send must still work while the
  // gone receiver's context is tested.
  for (int v : {9, 11}) ASSERT_TRUE(tx.send(v));  // tested against the gone receiver's context
  EXPECT_EQ(drain(one, 1), (std::vector<Got>{empty()}));
}

// --- many threads --------------------------------------------------------------------------

}  // namespace

// Outside the anonymous namespace: the bus's receive coroutines keep a Stamp in their frames, and
// GCC warns about a frame that holds a file-local type when this file is compiled inside a unity
// batch (it is no longer the main file there). The file's own namespace keeps the name apart.
struct Stamp {
  // The sending coroutine's index and its own count, so each receiver's history can be checked
  // against every sender's order.
  int sender;
  int seq;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

namespace {

TEST(EventsBroadcastConcurrent, ReceiversThatKeepUpGetEveryEventInOneOrder) {
  constexpr int kSenders = 6;
  // 6 senders times 600 gives 3600 events, fewer than the capacity of 4096.
  constexpr int kPerSender = 600;  // 3600 in all: within capacity, so nobody can lag
  constexpr int kReceivers = 8;
  asio::thread_pool pool(4);
  auto [tx, first_rx] = kx_events::broadcast::open<Stamp>(4096).value();

  std::vector<std::vector<Stamp>> seen(kReceivers);
  std::vector<RecvError> ends(kReceivers);
  std::vector<Receiver<Stamp>> receivers;
  receivers.push_back(std::move(first_rx));
  for (int r = 1; r < kReceivers; ++r) receivers.push_back(tx.subscribe());

  for (int r = 0; r < kReceivers; ++r) {
    // Each receiver runs on its own strand and writes only its own slot of seen and ends, so those
    // vectors need no lock.
    asio::co_spawn(
        asio::make_strand(pool),
        [&, r]() -> asio::awaitable<void> {
          for (;;) {
            auto got = co_await kx_events::broadcast::receive(receivers[r]);
            if (!got) {
              ends[r] = got.error();
              co_return;
            }
            seen[r].push_back(**got);
          }
        },
        asio::detached);
  }
  for (int s = 0; s < kSenders; ++s) {
    asio::co_spawn(
        pool,
        [s, sender = tx]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < kPerSender; ++i) {
            sender.send(Stamp{s, i}).value();
            // Every seventh send yields to the pool, so sends from different coroutines interleave
            // instead of running one sender to its end.
            if (i % 7 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        asio::detached);
  }
  { auto gone = std::move(tx); }  // the bus closes when the last sending coroutine ends
  // The last sender copy is destroyed when its coroutine ends; that closes the channel, every
  // receive loop then ends, and join returns.
  pool.join();

  for (int r = 0; r < kReceivers; ++r) {
    EXPECT_EQ(ends[r], RecvError{RecvStatus::Closed}) << "receiver " << r;
    ASSERT_EQ(seen[r].size(), std::size_t{kSenders * kPerSender}) << "receiver " << r;
    EXPECT_EQ(seen[r], seen[0]) << "receiver " << r << " saw another order";
  }
  // next holds each sender's expected sequence number: every stamp must be exactly one more than
  // that sender's previous stamp.
  std::vector<int> next(kSenders, 0);
  for (const auto& stamp : seen[0]) {
    EXPECT_EQ(stamp.seq, next[stamp.sender]) << "sender " << stamp.sender << " out of order";
    next[stamp.sender] = stamp.seq + 1;
  }
}

TEST(EventsBroadcastConcurrent, IdleReceiverIsToldExactlyHowManyItMissed) {
  // 4 threads of 250 sends give 1000 events through a ring of 16, so the idle receiver misses 984
  // and still holds 16.
  constexpr std::size_t kCapacity = 16;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  auto [tx, idle] = kx_events::broadcast::open<Stamp>(kCapacity).value();
  auto keeping_up = tx.subscribe();
  std::uint64_t kept = 0;
  // A reader that never waits counts each value it gets plus each reported missed count; the total
  // must match the events sent exactly.
  std::thread reader([&, rx = std::move(keeping_up)]() mutable {
    // Reads without waiting until every sender is gone; whatever it missed it was told about.
    for (;;) {
      auto got = rx.try_receive();
      if (got) {
        ++kept;
      } else if (got.error().status == RecvStatus::Lagged) {
        kept += got.error().missed;
      } else if (got.error().status == RecvStatus::Closed) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own sender copy, so the channel closes only after every thread has
    // finished and tx itself is gone.
    senders.emplace_back([t, sender = tx] {
      for (int i = 0; i < kPerThread; ++i) sender.send(Stamp{t, i}).value();
    });
  }
  for (auto& s : senders) s.join();
  { auto gone = std::move(tx); }
  reader.join();

  constexpr std::uint64_t kTotal = kThreads * kPerThread;
  EXPECT_EQ(kept, kTotal) << "received plus reported missing must account for every event";
  auto lag = idle.try_receive();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error(), (RecvError{RecvStatus::Lagged, kTotal - kCapacity}));
  std::size_t held = 0;
  while (idle.try_receive()) ++held;
  EXPECT_EQ(held, kCapacity);
  EXPECT_EQ(idle.try_receive().error().status, RecvStatus::Closed);
}

}  // namespace
}  // namespace events_broadcast_test
