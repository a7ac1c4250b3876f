// Hostile clients beside a normal one on the HTTP door: a head sent by halves, a JSON body and an
// upload that stop short, and one address that opens more connections than the hub gives a peer.
// The normal client is answered all along; each surplus connection takes the place of the
// address's own connection that has waited longest, which the hub closes.

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/request_head.h"
#include "blackbox/user.h"

namespace blackbox::slow_clients_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The hostile client comes from another loopback address than the normal one, as a second
// machine would: the hub counts connections per address.
constexpr const char* kHostileAddress = "127.0.0.3";

struct Hostile {
  std::unique_ptr<asio::ip::tcp::socket> socket;

  Hostile(asio::io_context& io, std::uint16_t port, const std::string& bytes)
      : socket(std::make_unique<asio::ip::tcp::socket>(io)) {
    socket->open(asio::ip::tcp::v4());
    socket->bind({asio::ip::make_address(kHostileAddress), 0});
    socket->connect({asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code ignored;
    if (!bytes.empty()) asio::write(*socket, asio::buffer(bytes), ignored);
  }

  // Reads until the hub closes the socket (true) or stays silent for `limit` (false); what came
  // before the close is in `received`.
  bool closed_within(std::chrono::seconds limit, std::string* received = nullptr) {
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[1024];
    while (true) {
      boost::system::error_code error;
      const auto got = socket->read_some(asio::buffer(buffer), error);
      if (received != nullptr) received->append(buffer, got);
      if (error == asio::error::eof || error == asio::error::connection_reset) return true;
      if (error) return false;
    }
  }
};

// The hub's own name and port: a head that names another host is refused before its body is read.
std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

void expect_answered(std::uint16_t port, const std::string& username, const std::string& id, const std::string& when) {
  HttpClient browser(port);
  EXPECT_EQ(log_in(browser, username, "Abcdef1!")["status"], "success") << when;
  const auto setup = browser.get("/api/app/setup/" + id);
  EXPECT_EQ(setup.status, 200U) << when << ": " << setup.body;
}

TEST(SlowClients, AHostilePeerBesideANormalOneLeavesTheNormalOneAnswered) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "steady");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const auto port = hub.ports().http;

  asio::io_context io;
  Hostile half_head(io, port, "GET /api/system HTTP/1.1\r\n" + host_line(port) + "User-Ag");
  Hostile stalled_json(io, port,
                       post_head(port, "/api/auth/login", 7'999'990, "application/json") + "{\"username\":\"" +
                           std::string(4'000'000, 'x'));
  Hostile stalled_upload(io, port,
                         post_head(port, "/api/system/libraries/upload", 5'000'000, "multipart/form-data; boundary=b0") +
                             "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.py\"\r\n\r\n" +
                             std::string(100'000, 'x'));
  expect_answered(port, "steady", me.id, "beside a half head and stalled bodies");

  // One address with more connections than a peer may hold (the stalled bodies are busy and keep
  // theirs): each one past the cap takes the place of the address's own connection that has
  // waited longest, the half head first, then the oldest of the crowd; they are closed without a
  // word. The normal client, from its own address, is still answered.
  std::vector<Hostile> crowd;
  for (int i = 0; i < 300; ++i) crowd.emplace_back(io, port, "");
  std::string received;
  EXPECT_TRUE(half_head.closed_within(30s, &received));
  EXPECT_EQ(received, "");
  for (auto* displaced : std::vector<Hostile*>{&crowd[0], &crowd[20], &crowd[40]}) {
    received.clear();
    EXPECT_TRUE(displaced->closed_within(5s, &received));
    EXPECT_EQ(received, "");
  }
  expect_answered(port, "steady", me.id, "beside a crowd from one address");
  crowd.clear();
  expect_answered(port, "steady", me.id, "after the hostile client");
}

}  // namespace
}  // namespace blackbox::slow_clients_test
