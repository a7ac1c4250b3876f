/*
 * Tests the ISO-TP open error paths, a real exchange on a virtual CAN interface when one exists,
 * and endpoint behaviour over a socket pair: message boundaries, the cut to kMaxMessage, clones
 * and retries, cancellation, error reporting and the coroutine forms. The helpers run the runtime
 * until it has no work left and then restart it, so each step completes before the next begins.
 */
#include <net/if.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "kx-comm/can-isotp-socket/isotp_awaitable.h"
#include "kx-comm/can-isotp-socket/isotp_socket.h"
#include "kx-comm/can-isotp-socket/seqpacket_pair.h"

namespace isotp_socket_test {
namespace {

using namespace can_isotp_socket;
using Bytes = std::vector<std::uint8_t>;
using Result = std::optional<std::expected<void, Error>>;

// Copies the view, since the endpoint's buffer is overwritten by the next receive.
Bytes buffer_of(const MessageEndpoint& endpoint) {
  const auto view = endpoint.get_buffer();
  return {view.begin(), view.end()};
}

// Writes `message` from `from` and runs the runtime until the write is done.
void write_all(boost::asio::io_context& io, const MessageEndpoint& from, const Bytes& message) {
  auto future = from.write(message);
  ASSERT_TRUE(future.has_value());
  Result written;
  future->async_run([&](auto r) { written = r; });
  // run() returns once no work is left; restart() is needed before the runtime can run again.
  io.run();
  io.restart();
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(written->has_value()) << to_string(written->error());
}

// Returns nothing when the completion never ran, so callers can tell a missing completion from an
// error.
Result receive(boost::asio::io_context& io, MessageEndpoint& endpoint) {
  Result received;
  endpoint.async_receive([&](auto r) { received = r; });
  io.run();
  io.restart();
  return received;
}

TEST(IsoTpOpen, ErrorPaths) {
  boost::asio::io_context io;
  struct Case {
    std::string name;
    Error::Kind kind;
  };
  // Each case fails before a socket is made, except lo: a name containing NUL is rejected by the
  // explicit check, while a name longer than IFNAMSIZ and the empty name do not resolve.
  const std::vector<Case> cases{
      {"kxnocan0", Error::Kind::Lookup},
      {std::string("ca\0n0", 5), Error::Kind::Lookup},
      {std::string(IFNAMSIZ + 4, 'c'), Error::Kind::Lookup},
      {"", Error::Kind::Lookup},
      // The loopback interface exists but is no CAN interface: without CAN sockets the socket
      // cannot be made, with them the bind is refused.
      {"lo", Error::Kind::Io},
  };
  for (const auto& c : cases) {
    auto socket = IsoTpSocketA::open(io, c.name, 0x181, 0x201);
    ASSERT_FALSE(socket.has_value()) << c.name;
    EXPECT_EQ(socket.error().kind, c.kind) << c.name << ": " << to_string(socket.error());
    // The errno fallbacks give a nonzero code even when the failing call set none.
    EXPECT_NE(socket.error().source.value(), 0);
  }
}

TEST(IsoTpOpen, ExchangesMessagesOnAVirtualCanInterface) {
  if (!can_sockets_available()) GTEST_SKIP() << "this kernel has no CAN ISO-TP sockets";
  if (::if_nametoindex("vcan0") == 0) GTEST_SKIP() << "no vcan0 interface";
  boost::asio::io_context io;
  // The two sockets use the same ids swapped, so each one's transmit id is the other's receive id.
  auto device = IsoTpSocketA::open(io, "vcan0", 0x201, 0x181);
  auto hub = IsoTpSocketA::open(io, "vcan0", 0x181, 0x201);
  ASSERT_TRUE(device.has_value() && hub.has_value());
  const Bytes long_message(100, 0x5A);  // several CAN frames
  Result received;
  // The receive is started before the write so that one run() drives both to completion.
  hub->async_receive([&](auto r) { received = r; });
  auto future = device->write(long_message);
  ASSERT_TRUE(future.has_value());
  future->async_run([](auto) {});
  io.run();
  ASSERT_TRUE(received.has_value() && received->has_value());
  EXPECT_EQ(buffer_of(*hub), long_message);
}

TEST(MessageEndpoint, DeliversWholeMessagesOnePerItem) {
  boost::asio::io_context io;
  auto pair = SeqPacketEndpoint::make_pair(io);
  ASSERT_TRUE(pair.has_value());
  auto& [hub, device] = *pair;

  // Includes an empty message and one of exactly kMaxMessage bytes; equal buffers show that
  // boundaries survive both.
  const std::vector<Bytes> messages{{0x01, 0x02, 0x03}, {}, Bytes(4096, 0xA5), {0xFF}};
  for (const auto& message : messages) {
    write_all(io, device, message);
    auto received = receive(io, hub);
    ASSERT_TRUE(received.has_value() && received->has_value());
    EXPECT_EQ(buffer_of(hub), message);
  }

  // Two messages waiting: one per receive, the buffer showing the last one read.
  write_all(io, device, {1});
  write_all(io, device, {2, 2});
  ASSERT_TRUE(receive(io, hub)->has_value());
  EXPECT_EQ(buffer_of(hub), (Bytes{1}));
  ASSERT_TRUE(receive(io, hub)->has_value());
  EXPECT_EQ(buffer_of(hub), (Bytes{2, 2}));
}

TEST(MessageEndpoint, LongMessagesAreCutToTheBuffer) {
  boost::asio::io_context io;
  auto pair = SeqPacketEndpoint::make_pair(io);
  ASSERT_TRUE(pair.has_value());
  auto& [hub, device] = *pair;
  Bytes message(5000, 0x11);
  // Index 4095 is the last byte kept, so reading 0x22 at the back shows the cut keeps the first
  // 4096 bytes.
  message[4095] = 0x22;
  write_all(io, device, message);
  ASSERT_TRUE(receive(io, hub)->has_value());
  EXPECT_EQ(hub.get_buffer().size(), kMaxMessage);
  EXPECT_EQ(hub.get_buffer().back(), 0x22);
}

TEST(MessageEndpoint, ClonesAndRetries) {
  boost::asio::io_context io;
  auto pair = SeqPacketEndpoint::make_pair(io);
  ASSERT_TRUE(pair.has_value());
  auto& [hub, device] = *pair;

  auto future = device.write(Bytes{7, 7});
  ASSERT_TRUE(future.has_value());
  auto retry = future->try_clone();
  ASSERT_TRUE(retry.has_value());
  EXPECT_EQ(Bytes(retry->message().begin(), retry->message().end()), (Bytes{7, 7}));
  Result first;
  Result second;
  future->async_run([&](auto r) { first = r; });
  // The original and its clone each write, so two copies of {7, 7} wait on the hub's socket for
  // the reads below.
  retry->async_run([&](auto r) { second = r; });
  io.run();
  io.restart();
  ASSERT_TRUE(first->has_value() && second->has_value());

  // A cloned handle reads from the same socket with its own buffer.
  auto reader = hub.try_clone();
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(reader->get_buffer().empty());
  ASSERT_TRUE(receive(io, *reader)->has_value());
  EXPECT_EQ(buffer_of(*reader), (Bytes{7, 7}));
  ASSERT_TRUE(receive(io, hub)->has_value());
  EXPECT_EQ(buffer_of(hub), (Bytes{7, 7}));
  // The reader's buffer is unchanged after the hub's receive, so the two handles do not share a
  // buffer.
  EXPECT_EQ(buffer_of(*reader), (Bytes{7, 7}));
}

TEST(MessageEndpoint, FailuresArriveAsIoErrors) {
  boost::asio::io_context io;
  auto pair = SeqPacketEndpoint::make_pair(io);
  ASSERT_TRUE(pair.has_value());
  auto& [hub, device] = *pair;

  // A wait that is cancelled completes with an error instead of hanging.
  Result received;
  hub.async_receive([&](auto r) { received = r; });
  // poll() runs only ready work without blocking, so the wait is started before cancel() ends it.
  io.poll();
  hub.cancel();
  io.run();
  io.restart();
  ASSERT_TRUE(received.has_value());
  ASSERT_FALSE(received->has_value());
  EXPECT_EQ(received->error().kind, Error::Kind::Io);

  // Writing towards a closed peer fails without a signal.
  { auto gone = std::move(hub); }
  io.run();
  io.restart();
  auto future = device.write(Bytes{1});
  ASSERT_TRUE(future.has_value());
  Result written;
  future->async_run([&](auto r) { written = r; });
  io.run();
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(written->has_value());
  EXPECT_EQ(written->error(), Error::io(EPIPE));

  // A handle moved from reports a bad descriptor instead of touching freed state.
  Result moved_from;
  hub.async_receive([&](auto r) { moved_from = r; });
  // No run() call comes before the check: the moved-from handle completes at once, inside
  // async_receive.
  EXPECT_EQ(moved_from, Result(std::unexpected(Error::io(EBADF))));
}

TEST(MessageEndpoint, CoroutineForms) {
  boost::asio::io_context io;
  auto pair = SeqPacketEndpoint::make_pair(io);
  ASSERT_TRUE(pair.has_value());
  auto& [hub, device] = *pair;
  Bytes got;
  bool wrote = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto future = device.write(Bytes{4, 5, 6});
        // The write and the receive run in sequence within one coroutine, which the same runtime
        // drives, as the awaitable forms require.
        auto sent = co_await async_run(*future, boost::asio::use_awaitable);
        wrote = sent.has_value();
        auto received = co_await async_receive(hub, boost::asio::use_awaitable);
        if (received) got.assign(hub.get_buffer().begin(), hub.get_buffer().end());
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(got, (Bytes{4, 5, 6}));
}

}  // namespace
}  // namespace isotp_socket_test
