// Every session ends when its connection ends, and gives its place back, whatever the order in
// which a join the hub refuses (the hub begins its close), a frame that breaks the protocol and
// the client's own close arrive. Each order is played many times over real sockets, since which
// side of the stream acts first depends on when the bytes come in; the places are counted after.

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_close_orders_test {
namespace {

using namespace std::chrono_literals;

enum class Step { RefusedJoin, ProtocolError, ClientClose };

// A client frame (clients mask theirs) with the first byte given whole: FIN, reserved bits, opcode.
std::string masked_frame(std::uint8_t first, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(first));
  frame.push_back(static_cast<char>(0x80 | payload.size()));  // every payload here is under 126 bytes
  const std::string key = "\x12\x34\x56\x78";
  frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return frame;
}

struct BreakingFrame {
  std::string name;
  std::uint8_t first;  // FIN with a reserved bit, or FIN with a reserved opcode
};

struct Order {
  std::vector<Step> steps;
  BreakingFrame breaking;
};

std::string describe(const Order& order) {
  std::string text;
  for (const auto step : order.steps) {
    text += step == Step::RefusedJoin ? "refused join, " : step == Step::ProtocolError ? order.breaking.name + ", "
                                                                                       : "close frame, ";
  }
  return text + "socket closed";
}

std::vector<Order> every_order() {
  const std::vector<BreakingFrame> breaking = {{"reserved bit", 0xC1}, {"reserved opcode", 0x83}};
  std::vector<Order> orders;
  for (const auto& frame : breaking) {
    std::vector<Step> steps = {Step::RefusedJoin, Step::ProtocolError, Step::ClientClose};
    do {
      orders.push_back({steps, frame});
    } while (std::next_permutation(steps.begin(), steps.end()));
  }
  return orders;
}

class WsCloseOrdersTest : public ::testing::Test {
 protected:
  WsCloseOrdersTest() : service_(std::make_unique<Service>()) {}

  // A socket of the user, joined to its own room (the hub accepted that join).
  std::unique_ptr<Client> joined_client() {
    const auto user = std::to_string(service_->user_id);
    auto client = std::make_unique<Client>(service_->port(), cookie_for(user));
    const int on = 1;
    setsockopt(client->ws.next_layer().native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client->send(R"({"request":"join","payload":{"user_id":)" + user + R"(,"app_user_id":)" + user + "}}");
    client->read_until("[\"joined\"");
    return client;
  }

  // Writes the steps straight to the socket, each in a segment of its own `spacing` apart, then
  // closes it.
  void play(Client& client, const Order& order, std::chrono::microseconds spacing) const {
    // Another user's room as this user's own: the hub refuses it and begins its close (1008).
    const auto refused = R"({"request":"join","payload":{"user_id":)" + std::to_string(service_->admin_id) +
                         R"(,"app_user_id":)" + std::to_string(service_->user_id) + "}}";
    auto& socket = client.ws.next_layer();
    for (const auto step : order.steps) {
      const auto frame = step == Step::RefusedJoin      ? masked_frame(0x81, refused)
                         : step == Step::ProtocolError ? masked_frame(order.breaking.first, "x")
                                                       : masked_frame(0x88, std::string("\x03\xe8", 2));
      boost::system::error_code ignored;
      asio::write(socket, asio::buffer(frame), ignored);
      std::this_thread::sleep_for(spacing);
    }
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  // Waits (bounded) until the service holds `count` places again.
  bool await_places(std::size_t count) const {
    for (int i = 0; i < 1500; ++i) {
      if (service_->running->open_connections() == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::unique_ptr<Service> service_;
};

TEST_F(WsCloseOrdersTest, EverySessionEndsWithItsConnectionAndGivesItsPlaceBackWhateverTheOrder) {
  // Which of the hub's reader and its close handshake meets the breaking frame first depends on
  // when each frame comes in while the hub checks the refused join: each order is played with the
  // frames a little apart, several times at each spacing.
  constexpr int kTries = 8;
  const std::vector<std::chrono::microseconds> spacings = {500us, 1000us, 2000us};
  for (const auto& order : every_order()) {
    SCOPED_TRACE(describe(order));
    const auto before = service_->running->open_connections();
    for (const auto spacing : spacings) {
      for (int i = 0; i < kTries; ++i) {
        auto client = joined_client();
        play(*client, order, spacing);
      }
    }
    EXPECT_TRUE(await_places(before)) << service_->running->open_connections() - before << " places still held";
    EXPECT_TRUE(service_->await_sessions(UserId::user(static_cast<std::uint64_t>(service_->user_id)), 0));
  }
  // The places are free for whoever comes next.
  auto next = joined_client();
  EXPECT_EQ(service_->running->open_connections(), 1U);
}

}  // namespace
}  // namespace kx_ws::testing::ws_close_orders_test
