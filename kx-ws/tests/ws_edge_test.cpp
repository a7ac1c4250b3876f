// What the service gives a client that does not finish or does not answer: an upgrade must arrive
// within its deadline, a socket silent past its idle time is pinged and closed, and an accept that
// fails for want of descriptors is retried after a pause instead of at once. (How many sockets it
// holds: ws_caps_test.cpp.)

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_edge_test {
namespace {

using namespace std::chrono_literals;

server::EdgeLimits quick_limits() {
  server::EdgeLimits limits;
  limits.upgrade_deadline = 200ms;
  limits.idle_timeout = 300ms;
  limits.accept_backoff = 100ms;
  return limits;
}

tcp::socket raw_socket(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  bound_reads(socket);
  return socket;
}

// Reads until the server ends the connection: the bytes it sent and whether it ended it (false
// when `limit` passed first, the connection still open). The limit is many times the deadlines
// under test, so only a connection that is never closed reaches it.
struct Ending {
  std::string bytes;
  bool ended = false;
};
Ending read_to_end(tcp::socket& socket, std::chrono::milliseconds limit = 5s) {
  Ending ending;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return ending;
    char chunk[512];
    boost::system::error_code ec;
    const auto n = socket.read_some(asio::buffer(chunk), ec);
    ending.bytes.append(chunk, n);
    if (!ec) continue;
    ending.ended = ec == asio::error::eof || ec == asio::error::connection_reset;
    return ending;
  }
}

// A socket working normally answers the room list (after the "joined" pushes of sockets that
// came after it into the default room).
bool answers(Client& client) {
  client.send(R"({"request":"list_rooms","payload":null})");
  for (;;) {
    const auto text = client.read();
    if (!text.starts_with("[\"joined\"")) return text == "0";
  }
}

TEST(WsEdge, AnUpgradeThatDoesNotArriveInTimeIsClosedWhileAnotherIsServed) {
  struct Case {
    std::string name;
    bool drip;  // the header a byte every 20 ms, never finished; else half of it and then nothing
  };
  const std::vector<Case> cases = {{"half a header", false}, {"a header a byte at a time", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service({1h, 1h}, quick_limits());
    asio::io_context io;
    auto slow = raw_socket(io, service.port());
    asio::write(slow, asio::buffer(std::string("GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    std::atomic<bool> dripping{c.drip};
    std::thread dripper([&] {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (dripping && std::chrono::steady_clock::now() < until) {
        boost::system::error_code ec;
        asio::write(slow, asio::buffer(std::string("X")), ec);
        if (ec) return;
        std::this_thread::sleep_for(20ms);
      }
    });

    Client normal(service.port());
    normal.read();
    EXPECT_TRUE(answers(normal));

    const auto ending = read_to_end(slow);
    dripping = false;
    dripper.join();
    EXPECT_TRUE(ending.ended) << "the half upgrade is still open";
    EXPECT_TRUE(ending.bytes.empty()) << ending.bytes;
    EXPECT_TRUE(answers(normal));
  }
}

TEST(WsEdge, ASocketThatStopsAnsweringPingsIsClosedAndOneThatAnswersStays) {
  Service service({1h, 1h}, quick_limits());

  // This one upgrades and then reads nothing more, so it answers no ping.
  Client silent(service.port());
  silent.read();
  // This one keeps a read pending, which answers every ping, and sends nothing itself.
  Client answering(service.port());
  answering.read();
  beast::flat_buffer buffer;
  std::optional<boost::system::error_code> read_result;
  answering.ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { read_result = ec; });
  answering.io.run_for(1500ms);  // five idle times
  ASSERT_FALSE(read_result) << "the answering socket ended: " << read_result->message();

  const auto ending = read_to_end(silent.ws.next_layer());
  EXPECT_TRUE(ending.ended) << "the silent socket is still open";
  EXPECT_NE(ending.bytes.find(std::string("\x89\x00", 2)), std::string::npos) << "no ping came first";

  // The answering socket still works.
  const std::string list = R"({"request":"list_rooms","payload":null})";
  answering.ws.async_write(asio::buffer(list), [](boost::system::error_code, std::size_t) {});
  answering.io.restart();
  for (int i = 0; i < 100 && !read_result; ++i) answering.io.run_for(100ms);
  ASSERT_TRUE(read_result);
  EXPECT_FALSE(*read_result) << read_result->message();
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "0");
}

// The highest descriptor open in this process.
int highest_open_fd() {
  int highest = 2;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  return highest;
}

TEST(WsEdge, AcceptsFailingForWantOfDescriptorsAreRetriedAfterAPauseAndTheClientIsServed) {
  Service service({1h, 1h}, quick_limits());
  asio::io_context io;
  tcp::socket waiting(io);
  waiting.open(tcp::v4());  // its descriptor is taken before there are none left

  // Every descriptor below the limit taken: the service's next accept fails with EMFILE.
  const int null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_device, 0);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd = ::dup(null_device); fd >= 0; fd = ::dup(null_device)) fillers.push_back(fd);

  boost::system::error_code connect_error;
  waiting.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()), connect_error);
  std::this_thread::sleep_for(600ms);
  const auto failed = service.running->failed_accepts();

  for (const int fd : fillers) ::close(fd);
  ::close(null_device);
  ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_FALSE(connect_error) << connect_error.message();
  EXPECT_GE(failed, 1U) << "the accept never failed: the test took no descriptor away";
  EXPECT_LE(failed, 20U) << "the accept loop retried without a pause";

  // Once descriptors are free again the waiting client is served.
  bound_reads(waiting);
  websocket::stream<tcp::socket, false> ws(std::move(waiting));
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set(http::field::origin, kOwnOrigin); }));
  ws.handshake("127.0.0.1:" + std::to_string(service.port()), "/ws/");
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_TRUE(beast::buffers_to_string(buffer.data()).starts_with("[\"joined\""));
}

}  // namespace
}  // namespace kx_ws::testing::ws_edge_test
