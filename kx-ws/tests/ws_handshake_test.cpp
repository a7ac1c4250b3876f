/*
 * Drives the upgrade of the /ws/ endpoint against a running Service, using hand-written HTTP
 * requests and a real client. It checks which malformed, misdirected or cross-origin requests are
 * refused, and with what status and body. It checks which WebSocket versions and which Origin and
 * Host pairs upgrade, and what a new session sees first. It also checks how a frame that is too
 * large ends a session. The refusal test ends by counting sessions in the default room, so a
 * refused request must leave no session behind.
 */
#include <gtest/gtest.h>

#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_handshake_test {
namespace {

// Each shared header line ends in CRLF, so cases can append them in any order before the blank
// line that ends the request.
constexpr auto kUpgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
// The key is fixed, so the Sec-WebSocket-Accept that the server derives from it is a constant that
// the accepted-versions test can compare exactly.
constexpr auto kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

struct RefusalCase {
  std::string name;
  std::string request;  // without the final blank line
  // The expected HTTP status and the exact response body; the body is empty where the refusal
  // sends none.
  unsigned status;
  std::string body;
};

// The cases build the handshake up one element at a time, so each status and body point to the
// check that refused it; POST gets 405 even though every upgrade header is present.
TEST(WsHandshake, RefusalsAnswerTheirStatusAndReasonAndOpenNoSession) {
  Service service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  const std::vector<RefusalCase> cases = {
      {"plain GET", "GET /ws/ HTTP/1.1\r\n" + host, 400, "No WebSocket Upgrade header found"},
      {"POST", "POST /ws/ HTTP/1.1\r\n" + host + kUpgrade + "Sec-WebSocket-Version: 13\r\n" + kKey +
                   "Content-Length: 0\r\n",
       405, ""},
      {"no connection upgrade",
       "GET /ws/ HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: keep-alive\r\n", 400,
       "No Connection upgrade"},
      {"no version", "GET /ws/ HTTP/1.1\r\n" + host + kUpgrade + kKey, 400, "WebSocket version header is required"},
      {"version 9", "GET /ws/ HTTP/1.1\r\n" + host + kUpgrade + "Sec-WebSocket-Version: 9\r\n" + kKey, 400,
       "Unsupported WebSocket version"},
      {"no key", "GET /ws/ HTTP/1.1\r\n" + host + kUpgrade + "Sec-WebSocket-Version: 13\r\n", 400,
       "Handshake error"},
      {"foreign origin",
       "GET /ws/ HTTP/1.1\r\n" + host + kUpgrade + "Sec-WebSocket-Version: 13\r\n" + kKey +
           "Origin: http://evil.example:5000\r\n",
       403, "Forbidden"},
      {"other path", "GET /other HTTP/1.1\r\n" + host + kUpgrade + "Sec-WebSocket-Version: 13\r\n" + kKey, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The blank line that ends the headers is added here, which is why RefusalCase::request leaves
    // it out.
    const auto response = raw_request(service.port(), c.request + "\r\n");
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.body);
    // Only the method refusal carries an Allow header, and it names GET as the one method
    // accepted.
    if (c.status == 405) {
      EXPECT_EQ(response[http::field::allow], "GET");
    }
  }
  // An accepted socket would start in the default room (user 0), as the new-session test shows, so
  // a count of zero means no refusal opened a session.
  EXPECT_EQ(service.running->session_count(UserId::user(0)), 0U);
}

TEST(WsHandshake, AcceptedVersionsAndTheHubsOwnOriginUpgrade) {
  Service service;
  // Versions 13, 8 and 7 upgrade, while version 9 is refused in the refusal test.
  for (const std::string version : {"13", "8", "7"}) {
    SCOPED_TRACE(version);
    const auto response = raw_request(service.port(), "GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                          std::to_string(service.port()) + "\r\n" +
                                                          kUpgrade + "Sec-WebSocket-Version: " + version + "\r\n" +
                                                          kKey + "Origin: http://127.0.0.1:5000\r\n\r\n");
    // The accept value depends only on the fixed key, so it is the same for every version.
    EXPECT_EQ(response.result_int(), 101);
    EXPECT_EQ(response[http::field::sec_websocket_accept], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  }
}

// Only the hub's own front-end, addressing this server by one of the hub's names, upgrades: the
// Origin's scheme, name and port must be the HTTP server's (a page on another port of the same
// machine is another site), and the Host must name the hub with this server's port (a page whose
// DNS name was re-pointed at the hub names itself in both).
TEST(WsHandshake, OnlyTheHubsOwnFrontEndAddressingTheHubUpgrades) {
  Service service;
  const std::string port = std::to_string(service.port());
  const std::string own_host = "127.0.0.1:" + port;
  struct Case {
    std::string what;
    std::string host;
    std::optional<std::string> origin;
    unsigned status;
  };
  // The status shows which header failed. A foreign or missing Origin gets 403, and so does a
  // correct name on the wrong port or scheme. A Host that names something other than the hub with
  // this server's port gets 421. A Host that cannot be parsed ("[::1" has no closing bracket) gets
  // 400. The Origin's host is matched without regard to case ("LOCALHOST" passes).
  const std::vector<Case> cases{
      {"the front-end", own_host, kOwnOrigin, 101},
      {"the front-end by another loopback name", "localhost:" + port, "http://LOCALHOST:5000", 101},
      {"the front-end over IPv6", "[::1]:" + port, "http://[::1]:5000", 101},
      {"a page on another port", own_host, "http://127.0.0.1:5001", 403},
      {"a page on this server's port", own_host, "http://127.0.0.1:" + port, 403},
      {"a page over another scheme", own_host, "https://127.0.0.1:5000", 403},
      {"a page on another name", own_host, "http://evil.example:5000", 403},
      {"no Origin", own_host, std::nullopt, 403},
      {"a re-pointed DNS name", "rebind.example:" + port, "http://rebind.example:5000", 421},
      {"the hub's name with another port", "127.0.0.1:5000", kOwnOrigin, 421},
      {"an unreadable Host", "[::1", kOwnOrigin, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto response =
        raw_request(service.port(), "GET /ws/ HTTP/1.1\r\nHost: " + c.host + "\r\n" + kUpgrade +
                                        "Sec-WebSocket-Version: 13\r\n" + kKey +
                                        (c.origin ? "Origin: " + *c.origin + "\r\n" : std::string()) + "\r\n");
    EXPECT_EQ(response.result_int(), c.status);
  }
}

TEST(WsHandshake, ANewSessionIsInTheDefaultRoomAndGetsItsJoinedPush) {
  Service service;
  Client client(service.port());
  // The server pushes "joined" for the default room before any join request. The data is JSON text
  // inside a JSON string, with the id itself a string.
  EXPECT_EQ(client.read(), R"(["joined","{\"user_id\":\"0\"}"])");
  EXPECT_EQ(service.running->session_count(UserId::user(0)), 1U);
  // The default room runs no tasks; a user's room starts its tasks when it is joined.
  EXPECT_FALSE(service.running->has_tasks(UserId::user(0)));
}

TEST(WsHandshake, AFrameOver65536BytesEndsTheSession) {
  Service service;
  Client client(service.port());
  client.read();
  // 70000 bytes is over the 65536-byte limit, so the session must end instead of handling the
  // text.
  client.send(std::string(70000, 'x'));
  client.read_close();  // a 1009 close frame or the connection's end, whichever the client sees first
  // The result is true once the default room's session count has fallen to 0.
  EXPECT_TRUE(service.await_sessions(UserId::user(0), 0));
  // The default room outlives its last session.
  const auto rooms = service.running->rooms();
  // The list holds only the default room, so the ended session left no other room behind.
  EXPECT_EQ(rooms, std::vector<UserId>{UserId::user(0)});
}

}  // namespace
}  // namespace kx_ws::testing::ws_handshake_test
