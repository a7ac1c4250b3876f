// The WebSocket door's 512 places from outside. One account's script holds all of them from three
// addresses, every socket joined, and keeps opening more, each joined at once: another user's page
// that opens its socket still joins, since a socket between its upgrade and its join keeps its
// place while the script's own joined sockets beyond its share give way. And a client that mixes a
// join the hub refuses, a frame breaking the protocol and its own close, in any order, leaves no
// place behind: afterwards two other addresses fill all 512 without one of them being pushed out.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::ws_places_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The hub holds 512 WebSocket sockets in all, 256 from one address.
constexpr int kPlaces = 512;
constexpr int kPerAddress = 256;

// Pushes only when asked for: 512 sockets in one room each get every "joined" of the others, and
// the live state every minute is all the room needs besides.
const SettingsEdits kQuietRooms = {{"live_interval_ms = 100", "live_interval_ms = 60000"}};

using Socket = websocket::stream<tcp::socket, false>;

// A socket upgraded from `from` (a loopback address standing for a machine of the lab network),
// with a login's cookie when given. It reads nothing unless told to.
std::unique_ptr<Socket> upgraded(asio::io_context& io, const Ports& ports, const char* from,
                                 const std::optional<std::string>& cookie) {
  auto ws = std::make_unique<Socket>(io);
  ws->next_layer().open(tcp::v4());
  ws->next_layer().bind({asio::ip::make_address(from), 0});
  ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), ports.ws});
  ws->set_option(websocket::stream_base::decorator([cookie, http = ports.http](websocket::request_type& request) {
    if (cookie) request.set(beast::http::field::cookie, *cookie);
    request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(http));
  }));
  ws->handshake("127.0.0.1:" + std::to_string(ports.ws), "/ws/");
  return ws;
}

// Joins the user's own room: whether the hub answered "joined" for it. The reads are bounded, so a
// socket the hub closed or never answers fails instead of hanging.
bool join_own_room(Socket& ws, const std::string& id) {
  timeval timeout{15, 0};
  setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ws.write(asio::buffer(R"({"request":"join","payload":{"user_id":)" + id + R"(,"app_user_id":)" + id + "}}"));
  const auto expected = R"(["joined","{\"user_id\":\")" + id + R"(\"}"])";
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return false;
    if (beast::buffers_to_string(buffer.data()) == expected) return true;
  }
}

// Whether the hub has ended the connection by now or within `limit`, dropping what it sent before.
bool hub_ends(tcp::socket& socket, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
    char chunk[4096];
    boost::system::error_code ec;
    socket.read_some(asio::buffer(chunk), ec);
    if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
}

// How many of `sockets` the hub ends within `limit`, reading (and dropping) what it pushes to the
// others meanwhile.
int ended_within(std::vector<std::unique_ptr<Socket>>& sockets, std::chrono::milliseconds limit) {
  std::vector<pollfd> watched;
  for (auto& ws : sockets) watched.push_back({ws->next_layer().native_handle(), POLLIN, 0});
  std::vector<bool> ended(sockets.size(), false);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(watched.data(), watched.size(), static_cast<int>(left.count())) <= 0) break;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      char chunk[4096];
      boost::system::error_code ec;
      sockets[i]->next_layer().read_some(asio::buffer(chunk), ec);
      if (ec) {
        ended[i] = true;
        watched[i].fd = -1;  // poll skips it from now on
      }
    }
  }
  return static_cast<int>(std::count(ended.begin(), ended.end(), true));
}

TEST(WsPlaces, AnotherUsersPageJoinsWhileOneAccountChurnsJoinedSocketsFromThreeAddresses) {
  Hub hub(kQuietRooms);
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient script_login(hub.ports().http);
  const auto script = sign_up(script_login, "churner");
  ASSERT_FALSE(script.id.empty()) << script.failure;
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "pageuser");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  // The page loads the user's setup, whose live state the socket then carries.
  const auto setup = browser.get("/api/app/setup/" + me.id);
  ASSERT_EQ(setup.status, 200U) << setup.body;

  // 171, 171 and 170 from three addresses, none at its own cap; every one joined.
  const char* const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  asio::io_context io;
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < kPlaces; ++i) {
    held.push_back(upgraded(io, hub.ports(), addresses[i % 3], script_login.cookie()));
    ASSERT_TRUE(join_own_room(*held.back(), script.id)) << i << "\n" << hub.log();
  }

  // The page opens its socket, in the place of the script's idlest; before it joins, the script's
  // newcomers keep coming, each joined at once, each in the place of the script's next idlest.
  WsClient page(hub.ports().ws, hub.ports().http, browser.cookie());
  EXPECT_TRUE(hub_ends(held.front()->next_layer(), 15s));
  for (int i = 1; i <= 12; ++i) {
    held.push_back(upgraded(io, hub.ports(), addresses[i % 3], script_login.cookie()));
    ASSERT_TRUE(join_own_room(*held.back(), script.id)) << i << "\n" << hub.log();
    EXPECT_TRUE(hub_ends(held[static_cast<std::size_t>(i)]->next_layer(), 15s)) << i;
  }
  ASSERT_TRUE(page.join(me.id, me.id)) << hub.log();
  EXPECT_TRUE(page.next("setup_refreshed")) << hub.log();
}

enum class Step { RefusedJoin, ProtocolError, ClientClose };

// A client frame (clients mask theirs) with the first byte given whole: FIN, reserved bits, opcode.
std::string masked_frame(std::uint8_t first, const std::string& payload) {
  std::string frame;
  frame.push_back(static_cast<char>(first));
  frame.push_back(static_cast<char>(0x80 | payload.size()));  // every payload here is under 126 bytes
  const std::string key = "\x5a\x17\xc3\x08";
  frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return frame;
}

TEST(WsPlaces, SocketsEndingInAnyOrderOfARefusedJoinABrokenFrameAndTheirCloseLeaveEveryPlaceFree) {
  Hub hub(kQuietRooms);
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient login(hub.ports().http);
  const auto me = sign_up(login, "closer");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  // The administrator's room, as this user's own: a join the hub refuses, beginning its close.
  const std::string refused = R"({"request":"join","payload":{"user_id":1,"app_user_id":)" + me.id + "}}";
  const std::vector<std::uint8_t> breaking = {0xC1, 0x83};  // a reserved bit; a reserved opcode

  // Which of the hub's reader and its close handshake meets the breaking frame first depends on
  // when each frame comes in while the hub checks the refused join: the frames go a little apart.
  const std::chrono::microseconds spacings[] = {500us, 1000us, 2000us};

  asio::io_context io;
  std::vector<std::unique_ptr<Socket>> played;
  for (const auto first : breaking) {
    std::vector<Step> steps = {Step::RefusedJoin, Step::ProtocolError, Step::ClientClose};
    do {
      for (int i = 0; i < 9; ++i) {
        played.push_back(upgraded(io, hub.ports(), i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", login.cookie()));
        ASSERT_TRUE(join_own_room(*played.back(), me.id)) << hub.log();
        auto& socket = played.back()->next_layer();
        const int on = 1;
        setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (const auto step : steps) {
          const auto frame = step == Step::RefusedJoin      ? masked_frame(0x81, refused)
                             : step == Step::ProtocolError ? masked_frame(first, "x")
                                                           : masked_frame(0x88, std::string("\x03\xe8", 2));
          boost::system::error_code ignored;
          asio::write(socket, asio::buffer(frame), ignored);
          std::this_thread::sleep_for(spacings[i % 3]);
        }
        // The client is done: it sends nothing more, and waits to see the hub end the connection.
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
      }
    } while (std::next_permutation(steps.begin(), steps.end()));
  }
  for (auto& ws : played) {
    EXPECT_TRUE(hub_ends(ws->next_layer(), 15s));
    boost::system::error_code ignored;
    ws->next_layer().close(ignored);
  }

  // Every place is free: two addresses take all 512 with sockets that never join, and not one of
  // them is pushed out to make room.
  std::vector<std::unique_ptr<Socket>> idle;
  for (int i = 0; i < kPlaces; ++i) {
    idle.push_back(upgraded(io, hub.ports(), i < kPerAddress ? "127.0.0.5" : "127.0.0.6", std::nullopt));
  }
  EXPECT_EQ(ended_within(idle, 1s), 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::ws_places_test
