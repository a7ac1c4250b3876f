/*
 * Tests the bounded runtime queue. try_send and try_receive report Full, Empty or Closed without
 * waiting. send and receive suspend as coroutines until there is room or a value, and destroying
 * one side closes the channel for the other. Values queued before the last sender leaves can still
 * be received. Waits cancelled by losing a || race leave the buffer and capacity as they were. The
 * last test drives several senders on a thread pool into one receiver on a strand and checks that
 * nothing is lost and each sender's order holds.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-bg/tests/support.h"

namespace runtime_queue_test {
namespace {

namespace asio = boost::asio;
namespace queue = kx_bg::runtime::queue;
using kx_bg::testing::settle;
using kx_bg::testing::start;
using queue::ReceiveError;
using queue::SendError;
using queue::TrySendError;

TEST(QueueTest, ZeroCapacityIsRefused) {
  asio::io_context context;
  // A capacity of 0 makes open return an empty result, which tests false.
  EXPECT_FALSE((queue::open<int>(context.get_executor(), 0)));
}

TEST(QueueTest, TrySendTellsFullFromClosed) {
  asio::io_context context;
  // With capacity 2 the third try_send reports Full, and taking one value makes room again.
  auto [tx, rx] = *queue::open<int>(context.get_executor(), 2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3), std::unexpected(TrySendError::Full));
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(tx.try_send(3));
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.try_send(4), std::unexpected(TrySendError::Closed));
  EXPECT_TRUE(tx.is_closed());
}

TEST(QueueTest, ValuesComeOutInOrderAndEmptyIsNotClosed) {
  asio::io_context context;
  auto [tx, rx] = *queue::open<std::string>(context.get_executor(), 8);
  // The sender is still alive here, so an empty queue reports Empty, not Closed.
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Empty));
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));
  EXPECT_EQ(rx.try_receive(), "a");
  EXPECT_EQ(rx.try_receive(), "b");
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Empty));
}

TEST(QueueTest, SendWaitsForRoom) {
  asio::io_context context;
  auto [tx, rx] = *queue::open<int>(context.get_executor(), 1);
  ASSERT_TRUE(tx.try_send(1));
  // The single slot holds 1, so send(2) suspends. Once try_receive frees the slot, the next settle
  // lets the send finish.
  auto sent = start(context, tx.send(2));
  settle(context);
  EXPECT_FALSE(sent->done);
  EXPECT_EQ(rx.try_receive(), 1);
  settle(context);
  ASSERT_TRUE(sent->done);
  EXPECT_TRUE(*sent->value);
  EXPECT_EQ(rx.try_receive(), 2);
}

TEST(QueueTest, DroppingTheReceiverFailsAWaitingSendAndEveryLaterOne) {
  asio::io_context context;
  auto opened = *queue::open<int>(context.get_executor(), 1);
  auto tx = std::move(opened.first);
  // The receiver sits in an optional so that reset can destroy it while the sender lives. The
  // suspended send(2) then ends with Closed, and a new send fails at once.
  std::optional<queue::Receiver<int>> rx(std::move(opened.second));
  ASSERT_TRUE(tx.try_send(1));
  auto waiting = start(context, tx.send(2));
  settle(context);
  EXPECT_FALSE(waiting->done);
  rx.reset();
  settle(context);
  ASSERT_TRUE(waiting->done);
  EXPECT_EQ(*waiting->value, std::unexpected(SendError::Closed));
  auto later = start(context, tx.send(3));
  settle(context);
  ASSERT_TRUE(later->done);
  EXPECT_EQ(*later->value, std::unexpected(SendError::Closed));
}

TEST(QueueTest, ReceiverGetsEverythingQueuedBeforeTheLastSenderLeft) {
  struct Case {
    const char* name;
    std::size_t capacity;
    int values;  // sent before the senders go
  };
  // The full case, capacity 3 with 3 values, shows that closing does not need a free slot: all
  // three values still come out before Closed.
  for (const Case& c : {Case{"empty queue", 4, 0}, Case{"part full", 4, 2}, Case{"full: no room for the end mark", 3, 3}}) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    auto opened = *queue::open<int>(context.get_executor(), c.capacity);
    auto rx = std::move(opened.second);
    {
      // Both the sender and its copy are destroyed at the closing brace, so the drain below starts
      // with no senders left.
      auto tx = std::move(opened.first);
      auto copy = tx;
      for (int i = 0; i < c.values; ++i) ASSERT_TRUE(copy.try_send(i));
    }
    std::vector<int> got;
    // Receives until receive returns an error, which is how the drain stops once the channel is
    // closed.
    auto drain = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto r = co_await rx.receive();
        if (!r) co_return;
        got.push_back(*r);
      }
    };
    auto outcome = start(context, drain());
    settle(context);
    ASSERT_TRUE(outcome->done);
    std::vector<int> want;
    for (int i = 0; i < c.values; ++i) want.push_back(i);
    EXPECT_EQ(got, want);
    // Once the drain has ended, try_receive also reports Closed rather than Empty.
    EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Closed));
  }
}

TEST(QueueTest, WaitingReceiverWakesWhenTheLastSenderLeaves) {
  asio::io_context context;
  auto opened = *queue::open<int>(context.get_executor(), 4);
  auto rx = std::move(opened.second);
  std::optional<queue::Sender<int>> tx(std::move(opened.first));
  auto received = start(context, rx.receive());
  settle(context);
  EXPECT_FALSE(received->done);
  // The pending receive is woken by a later try_send and gets its value.
  tx->try_send(7);
  settle(context);
  ASSERT_TRUE(received->done);
  EXPECT_EQ(*received->value, 7);

  auto next = start(context, rx.receive());
  settle(context);
  EXPECT_FALSE(next->done);
  // Resetting the optional destroys the only sender, which wakes the second pending receive with
  // Closed.
  tx.reset();
  settle(context);
  ASSERT_TRUE(next->done);
  EXPECT_EQ(*next->value, std::unexpected(ReceiveError::Closed));
}

TEST(QueueTest, ValueTakenByAReadyWaitIsHandedOutNext) {
  asio::io_context context;
  auto [tx, rx] = *queue::open<int>(context.get_executor(), 4);
  // ready completes without handing out a value. try_receive still yields 1 then 2 in send order,
  // so whatever ready took from the channel is neither lost nor reordered.
  auto ready = start(context, rx.ready());
  settle(context);
  EXPECT_FALSE(ready->done);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  settle(context);
  ASSERT_TRUE(ready->done);
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
}

// A wait that loses races, as a worker's does on every pass, must leave the queue buffering.
TEST(QueueTest, StillBuffersAfterWaitsThatLostARace) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context context;
  kx_bg::runtime::ManualClock clock;
  auto [tx, rx] = *queue::open<int>(context.get_executor(), 3);
  // In each of three rounds the 1 s sleep wins with index 1 and cancels rx.ready().
  for (int i = 0; i < 3; ++i) {
    auto raced = start(context, rx.ready() || clock.sleep_for(std::chrono::seconds(1)));
    settle(context);
    clock.advance(std::chrono::seconds(1));
    settle(context);
    ASSERT_TRUE(raced->done);
    EXPECT_EQ(raced->value->index(), 1u);
  }
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_TRUE(tx.try_send(3));
  // Capacity 3 still holds after the cancelled waits: the fourth try_send reports Full.
  EXPECT_EQ(tx.try_send(4), std::unexpected(TrySendError::Full));
  auto sent = start(context, tx.send(5));
  settle(context);
  EXPECT_FALSE(sent->done);  // waits for room, as a full queue should
  EXPECT_EQ(rx.try_receive(), 1);
  settle(context);
  EXPECT_TRUE(sent->done);
}

// A send that gives up waiting for room queues nothing, and the queue goes on as before.
TEST(QueueTest, SendCancelledWhileWaitingForRoomQueuesNothing) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context context;
  kx_bg::runtime::ManualClock clock;
  auto [tx, rx] = *queue::open<int>(context.get_executor(), 1);
  ASSERT_TRUE(tx.try_send(1));
  auto raced = start(context, tx.send(2) || clock.sleep_for(std::chrono::seconds(1)));
  settle(context);
  clock.advance(std::chrono::seconds(1));
  settle(context);
  ASSERT_TRUE(raced->done);
  EXPECT_EQ(raced->value->index(), 1u);
  // Only the value 1 is queued. The cancelled send(2) left nothing behind, and the queue then
  // accepts 3 as usual.
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), std::unexpected(ReceiveError::Empty));
  EXPECT_TRUE(tx.try_send(3));
  EXPECT_EQ(rx.try_receive(), 3);
}

// tx is taken by value, so each spawned coroutine keeps its own Sender until it ends. A failed
// send, once the receiver is gone, stops the loop early.
asio::awaitable<void> send_all(queue::Sender<int> tx, int first, int count) {
  for (int i = 0; i < count; ++i) {
    if (!co_await tx.send(first + i)) co_return;
  }
}

// Receives until receive returns an error, then fulfils the promise so the test thread can stop
// waiting.
asio::awaitable<void> receive_all(queue::Receiver<int>& rx, std::vector<int>& got, std::promise<void>& finished) {
  for (;;) {
    auto r = co_await rx.receive();
    if (!r) break;
    got.push_back(*r);
  }
  finished.set_value();
}

// Many senders on a thread pool against one receiver on a strand: every value arrives once, and
// the receiver ends when the senders are gone.
TEST(QueueTest, ManySendersOnThreadsLoseNothing) {
  // 4 senders times 500 values makes 2000. Sender s sends s*500 up to s*500+499, so v / per_sender
  // recovers the sender of any value.
  constexpr int senders = 4;
  constexpr int per_sender = 500;
  asio::thread_pool pool(4);
  auto strand = asio::make_strand(pool);
  auto opened = *queue::open<int>(strand, 8);
  auto rx = std::move(opened.second);
  {
    // Each co_spawn copies tx into its coroutine. The original is destroyed at the brace, so the
    // channel closes only when the last spawned sender finishes.
    auto tx = std::move(opened.first);
    for (int s = 0; s < senders; ++s) {
      asio::co_spawn(pool, send_all(tx, s * per_sender, per_sender), asio::detached);
    }
  }
  std::vector<int> got;
  std::promise<void> finished;
  asio::co_spawn(strand, receive_all(rx, got, finished), asio::detached);
  // The future is waited on before join, so the receiver on the strand has ended before the pool
  // is joined.
  finished.get_future().wait();
  pool.join();
  ASSERT_EQ(got.size(), std::size_t{senders * per_sender});
  std::vector<int> last(senders, -1);
  // Values from one sender must rise, since each sender counts up, while values from different
  // senders may interleave freely.
  for (int v : got) {
    const int s = v / per_sender;
    EXPECT_LT(last[s], v);  // each sender's values in its own order
    last[s] = v;
  }
}

}  // namespace
}  // namespace runtime_queue_test
