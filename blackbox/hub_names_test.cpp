// The hub's own names, from outside: a page whose DNS name was re-pointed at the hub (its Host and
// Origin name that page's domain) and a page served from another port of the hub's machine act
// beside a user's browser. The hub refuses them before any route or room sees them, while the
// browser, and a browser reaching the hub under a name its settings give, go on as before.

#include <signal.h>
#include <sys/time.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::hub_names_test {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;

// The request `head` (its lines, without the empty line) and `body` on a fresh loopback
// connection, as a browser on the hub's machine sends them; the answer, or status 0.
beast_http::response<beast_http::string_body> raw(std::uint16_t port, const std::string& head,
                                                  const std::string& body = {}) {
  beast_http::response<beast_http::string_body> response;
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    asio::write(socket, asio::buffer(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    boost::beast::flat_buffer buffer;
    beast_http::read(socket, buffer, response);
  } catch (const std::exception& e) {
    response.result(0);
    response.body() = e.what();
  }
  return response;
}

std::string login_body(const std::string& user, const std::string& password) {
  return nlohmann::json{{"username", user}, {"password", password}}.dump();
}

// A POST as a page's script sends it: its own name in Host and Origin.
std::string page_post(const std::string& target, const std::string& authority) {
  return "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
         "\r\nContent-Type: application/json\r\n";
}

std::string upgrade(const std::string& host, const std::string& origin, const std::string& cookie) {
  return "GET /ws/ HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + origin +
         "\r\nCookie: " + cookie + "\r\n";
}

TEST(HubNames, ARebindingPageAndAnotherPortsPageAreRefusedBesideTheUsersBrowser) {
  Hub hub(SettingsEdits{{"rpi = false", "rpi = false\nhub_names = [\"lab.example\"]"}});
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto http = hub.ports().http;
  const auto ws = hub.ports().ws;
  const std::string rebound = "rebind.example:" + std::to_string(http);

  HttpClient browser(http);
  const auto me = sign_up(browser, "visitor");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  ASSERT_TRUE(browser.cookie());
  WsClient socket(ws, http, browser.cookie());
  ASSERT_TRUE(socket.join(me.id, me.id));

  // The rebinding page, in a browser on the hub's own machine (a loopback peer): it may neither
  // put the administrator's password back nor log in with it, nor open the visitor's room.
  for (const std::string target : {"/api/system/admin/password/reset", "/api/auth/login"}) {
    SCOPED_TRACE(target);
    const auto answer = raw(http, page_post(target, rebound), login_body("admin", kReservedUsersPassword));
    EXPECT_EQ(answer.result_int(), 421U) << answer.body();
    EXPECT_EQ(answer.count(beast_http::field::set_cookie), 0U);
  }
  const auto rebound_upgrade =
      raw(ws, upgrade("rebind.example:" + std::to_string(ws), "http://" + rebound, *browser.cookie()));
  EXPECT_EQ(rebound_upgrade.result_int(), 421U) << rebound_upgrade.body();

  // A page from another port of the hub's machine, with the visitor's cookie: no socket.
  const auto other_port = free_port();
  const auto other_port_upgrade = raw(ws, upgrade("127.0.0.1:" + std::to_string(ws),
                                                   "http://127.0.0.1:" + std::to_string(other_port), *browser.cookie()));
  EXPECT_EQ(other_port_upgrade.result_int(), 403U) << other_port_upgrade.body();

  // The browser goes on; a browser reaching the hub by the name the settings give is served.
  const auto named = raw(http, page_post("/api/auth/login", "lab.example:" + std::to_string(http)),
                         login_body("visitor", "Abcdef1!"));
  EXPECT_EQ(named.result_int(), 200U) << named.body();
  EXPECT_EQ(named.count(beast_http::field::set_cookie), 1U);
  EXPECT_EQ(browser.get("/api/app/setup/" + me.id).status, 200U);
  EXPECT_TRUE(socket.join(me.id, me.id));
  HttpClient admin(http);
  EXPECT_EQ(log_in(admin, "admin", kReservedUsersPassword)["data"]["login"], true);

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
}

}  // namespace
}  // namespace blackbox::hub_names_test
