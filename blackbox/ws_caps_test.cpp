// A hostile client fills every place of the WebSocket door from two addresses with sockets that
// never join a room: half of them upgraded and idle, half still sending their upgrade. A user who
// then opens the live socket from the page still gets in, joins and receives the live state: the
// hub closes one of the hostile sockets to make room, while a third socket from the user's address
// joins beside the first.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::ws_caps_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The hub holds 512 WebSocket sockets in all and 256 from one address.
constexpr int kPerAddress = 256;
// The hostile client's two addresses, as two machines of the lab network would be.
constexpr const char* kIdleAddress = "127.0.0.3";
constexpr const char* kHalfUpgradeAddress = "127.0.0.2";

std::unique_ptr<tcp::socket> socket_from(asio::io_context& io, const char* from, std::uint16_t port) {
  auto socket = std::make_unique<tcp::socket>(io);
  socket->open(tcp::v4());
  socket->bind({asio::ip::make_address(from), 0});
  socket->connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// An upgraded socket that never joins and reads nothing.
using IdleSocket = websocket::stream<tcp::socket, false>;

std::unique_ptr<IdleSocket> idle_socket(asio::io_context& io, const Ports& ports) {
  auto ws = std::make_unique<IdleSocket>(std::move(*socket_from(io, kIdleAddress, ports.ws)));
  ws->set_option(websocket::stream_base::decorator([http = ports.http](websocket::request_type& request) {
    request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(http));
  }));
  ws->handshake("127.0.0.1:" + std::to_string(ports.ws), "/ws/");
  return ws;
}

// Whether the hub ends one of `sockets` within `limit` (reading and dropping what it sends them
// meanwhile). Which one is the hub's choice: the idlest by the order in which it saw the upgrades
// complete, which on a loaded machine need not be the order in which the client sent them.
bool hub_ends_one_of(std::vector<std::unique_ptr<IdleSocket>>& sockets, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> watched;
  for (auto& socket : sockets) watched.push_back({socket->next_layer().native_handle(), POLLIN, 0});
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(watched.data(), watched.size(), static_cast<int>(left.count())) <= 0) return false;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      char chunk[4096];
      boost::system::error_code ec;
      sockets[i]->next_layer().read_some(asio::buffer(chunk), ec);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
      if (ec) return false;
    }
  }
}

TEST(WsCaps, AUserStillJoinsTheLiveSocketWhileAHostileClientHoldsEveryPlaceWithoutJoining) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "crowded");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  // The page loads the user's setup, whose live state the socket then carries.
  const auto setup = browser.get("/api/app/setup/" + me.id);
  ASSERT_EQ(setup.status, 200U) << setup.body;

  asio::io_context io;
  std::vector<std::unique_ptr<IdleSocket>> idle;
  for (int i = 0; i < kPerAddress; ++i) idle.push_back(idle_socket(io, hub.ports()));
  // The half upgrades come last and hold their places until their deadline, seconds from now.
  std::vector<std::unique_ptr<tcp::socket>> half_upgrades;
  const std::string half = "GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hub.ports().ws) + "\r\nUpg";
  for (int i = 0; i < kPerAddress; ++i) {
    half_upgrades.push_back(socket_from(io, kHalfUpgradeAddress, hub.ports().ws));
    asio::write(*half_upgrades.back(), asio::buffer(half));
  }

  // The user opens the live socket from the page and joins: the hub makes room for it.
  WsClient live(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(live.join(me.id, me.id)) << hub.log();
  EXPECT_TRUE(live.next("setup_refreshed")) << hub.log();
  // The place was a hostile socket's: one of the upgraded ones, idle longest.
  EXPECT_TRUE(hub_ends_one_of(idle, 10s)) << hub.log();

  // A second tab gets in the same way, and both receive the room's pushes.
  WsClient second_tab(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(second_tab.join(me.id, me.id)) << hub.log();
  EXPECT_TRUE(second_tab.next("setup_refreshed")) << hub.log();
  EXPECT_TRUE(live.next("setup_refreshed")) << hub.log();
}

}  // namespace
}  // namespace blackbox::ws_caps_test
