// A socket raced against the bus in select: the socket is read only when it said it is readable,
// its wait stays armed while the bus wins, and a lost race loses no byte and no event.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/kept_wait.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/tests/support.h"
#include "kx-core/kx-events/broadcast/broadcast.h"

namespace runtime_kept_wait_test {

namespace asio = boost::asio;
namespace broadcast = kx_events::broadcast;
using stream = asio::local::stream_protocol;
using kx_bg::runtime::BusSource;
using kx_bg::runtime::Clock;
using kx_bg::runtime::Fair;
using kx_bg::runtime::Instant;
using kx_bg::runtime::Interval;
using kx_bg::runtime::ManualClock;
using kx_bg::runtime::KeptWait;
using kx_bg::runtime::select;
using kx_bg::testing::settle;
using kx_bg::testing::start;

// A socket as a source, counting its reads and the waits it starts.
class CountingReader {
 public:
  explicit CountingReader(stream::socket& socket) : socket_(&socket) { socket.non_blocking(true); }

  asio::awaitable<bool> ready() {
    return readable_.ready([this](auto handler) {
      ++waits_started;
      socket_->async_wait(stream::socket::wait_read, std::move(handler));
    });
  }

  std::optional<std::string> try_take() {
    if (!readable_.fired()) return std::nullopt;
    ++reads;
    char buffer[64];
    boost::system::error_code error;
    const auto size = socket_->read_some(asio::buffer(buffer), error);
    readable_.clear();
    if (error) return std::nullopt;
    return std::string(buffer, size);
  }

  int reads = 0;
  int waits_started = 0;

 private:
  stream::socket* socket_;
  KeptWait readable_;
};

struct Pair {
  asio::io_context context;
  stream::socket near{context};
  stream::socket far{context};
  broadcast::Sender<int> bus_tx;
  broadcast::Receiver<int> bus_rx;

  Pair() {
    asio::local::connect_pair(near, far);
    auto bus = *broadcast::open<int>(64);
    bus_tx = std::move(bus.first);
    bus_rx = std::move(bus.second);
  }
  void write(const std::string& bytes) { ASSERT_EQ(::write(far.native_handle(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

using Picked = std::variant<std::string, broadcast::RecvResult<int>>;

asio::awaitable<Picked> pick(CountingReader& reader, broadcast::Receiver<int>& bus_rx, Fair& fair) {
  BusSource bus(bus_rx);
  co_return co_await select(fair, reader, bus);
}

// Many passes won by the bus: the socket is never read and its one wait stays armed; then the
// bytes that come are read once.
TEST(KeptWaitTest, BusEventsNeitherReadTheSocketNorRearmItsWait) {
  Pair p;
  CountingReader reader(p.near);
  Fair fair(7);
  for (int i = 0; i < 50; ++i) {
    auto picked = start(p.context, pick(reader, p.bus_rx, fair));
    settle(p.context);
    ASSERT_FALSE(picked->done);
    ASSERT_TRUE(p.bus_tx.send(i));
    settle(p.context);
    ASSERT_TRUE(picked->done);
    ASSERT_EQ(picked->value->index(), 1u);
    EXPECT_EQ(**std::get<1>(*picked->value), i);
  }
  EXPECT_EQ(reader.reads, 0);
  EXPECT_EQ(reader.waits_started, 1);

  p.write("abc");
  auto picked = start(p.context, pick(reader, p.bus_rx, fair));
  settle(p.context);
  ASSERT_TRUE(picked->done);
  ASSERT_EQ(picked->value->index(), 0u);
  EXPECT_EQ(std::get<0>(*picked->value), "abc");
  EXPECT_EQ(reader.reads, 1);
}

// A select cancelled while the socket's wait is armed: the bytes and the bus event that come
// afterwards are both there for the next select, and the armed wait was not started again.
TEST(KeptWaitTest, ACancelledSelectConsumesNeitherBytesNorEvents) {
  using namespace asio::experimental::awaitable_operators;
  Pair p;
  CountingReader reader(p.near);
  Fair fair(3);
  asio::steady_timer expired(p.context, std::chrono::steady_clock::duration::zero());
  auto raced = start(p.context, pick(reader, p.bus_rx, fair) || expired.async_wait(asio::use_awaitable));
  settle(p.context);
  ASSERT_TRUE(raced->done);
  // The operator flattens the select's own alternatives into its result: the timer's comes last.
  EXPECT_EQ(raced->value->index(), 2u);

  p.write("kept");
  ASSERT_TRUE(p.bus_tx.send(5));
  std::string bytes;
  int event = -1;
  for (int i = 0; i < 2; ++i) {
    auto picked = start(p.context, pick(reader, p.bus_rx, fair));
    settle(p.context);
    ASSERT_TRUE(picked->done);
    if (picked->value->index() == 0) {
      bytes = std::get<0>(*picked->value);
    } else {
      event = **std::get<1>(*picked->value);
    }
  }
  EXPECT_EQ(bytes, "kept");
  EXPECT_EQ(event, 5);
  EXPECT_EQ(reader.reads, 1);
  EXPECT_EQ(reader.waits_started, 1);
}

namespace {

bool is_even(const int& v) { return v % 2 == 0; }

}  // namespace

// A filtered bus as a source: refused events do not end the select, a passing one does.
TEST(KeptWaitTest, AFilteredBusWakesTheSelectForPassingEventsOnly) {
  Pair p;
  CountingReader reader(p.near);
  Fair fair(1);
  p.bus_rx.set_filter(&is_even);
  auto picked = start(p.context, pick(reader, p.bus_rx, fair));
  for (int v : {1, 3, 5, 7}) {
    ASSERT_TRUE(p.bus_tx.send(v));
    settle(p.context);
  }
  EXPECT_FALSE(picked->done);
  ASSERT_TRUE(p.bus_tx.send(8));
  settle(p.context);
  ASSERT_TRUE(picked->done);
  ASSERT_EQ(picked->value->index(), 1u);
  EXPECT_EQ(**std::get<1>(*picked->value), 8);
  EXPECT_EQ(reader.reads, 0);
}

// A manual clock that counts the sleeps started on it, in either form.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(ManualClock& inner) : inner_(&inner) {}
  Instant now() const override { return inner_->now(); }
  kx_util::time::UtcTime utc_now() const override { return inner_->utc_now(); }
  asio::awaitable<bool> sleep_until(Instant deadline) override {
    ++sleeps;
    return inner_->sleep_until(deadline);
  }

  class CountingAlarm final : public Alarm {
   public:
    CountingAlarm(std::unique_ptr<Alarm> inner, int& arms) : inner_(std::move(inner)), arms_(&arms) {}
    void arm(Instant deadline, Done done) override {
      ++*arms_;
      inner_->arm(deadline, std::move(done));
    }

   private:
    std::unique_ptr<Alarm> inner_;
    int* arms_;
  };
  std::unique_ptr<Alarm> alarm(const asio::any_io_executor& executor) override {
    return std::make_unique<CountingAlarm>(inner_->alarm(executor), arms);
  }

  int sleeps = 0;
  int arms = 0;

 private:
  ManualClock* inner_;
};

asio::awaitable<std::size_t> pick_tick(Interval& tick, broadcast::Receiver<int>& bus_rx, Fair& fair) {
  BusSource bus(bus_rx);
  co_return (co_await select(fair, tick, bus)).index();
}

// A tick that loses the race to the bus pass after pass keeps the one sleep it started, and still
// comes when due.
TEST(KeptWaitTest, AnIntervalKeepsItsSleepWhileTheBusWins) {
  asio::io_context context;
  ManualClock manual;
  CountingClock clock(manual);
  auto bus = *broadcast::open<int>(64);
  Interval tick(clock, std::chrono::seconds(1));
  ASSERT_TRUE(tick.try_take());
  Fair fair(5);
  for (int i = 0; i < 20; ++i) {
    auto picked = start(context, pick_tick(tick, bus.second, fair));
    settle(context);
    ASSERT_FALSE(picked->done);
    ASSERT_TRUE(bus.first.send(i));
    settle(context);
    ASSERT_TRUE(picked->done);
    EXPECT_EQ(*picked->value, 1u);
  }
  EXPECT_EQ(clock.arms, 1);
  EXPECT_EQ(clock.sleeps, 0);

  auto picked = start(context, pick_tick(tick, bus.second, fair));
  settle(context);
  ASSERT_FALSE(picked->done);
  manual.advance(std::chrono::seconds(1));
  settle(context);
  ASSERT_TRUE(picked->done);
  EXPECT_EQ(*picked->value, 0u);
}

}  // namespace runtime_kept_wait_test
