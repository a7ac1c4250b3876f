// Two addresses that hold every HTTP place of the hub with kept-alive connections, each idle after
// one small request, beside a third address (the user's browser) that logs in and works: the
// browser is answered every time, and the connections that make room for it are those that have
// waited longest. Opens more than 512 sockets, so it needs the descriptors for them.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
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
#include "blackbox/user.h"

namespace blackbox::edge_caps_test {
namespace {

namespace asio = boost::asio;

// The hub's caps: 512 connections in all, 256 of one address.
constexpr int kPerAddress = 256;

// Raises this process's descriptor limit as far as needed (the hub, its child, inherits it);
// false when the hard limit does not allow it.
bool descriptors_for(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A kept-alive connection from one loopback address that asks one small thing and then idles.
class IdleConnection {
 public:
  IdleConnection(asio::io_context& io, std::uint16_t port, const char* from) : socket_(io) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(from), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    request_ = "GET /no-such-page HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }
  // Sends the small request and reads its answer (a 404 without a body); the status line, or ""
  // when the connection closed first.
  std::string ask() {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(request_), error);
    if (error) return "";
    std::string received;
    char buffer[1024];
    while (received.find("\r\n\r\n") == std::string::npos) {
      const auto got = socket_.read_some(asio::buffer(buffer), error);
      received.append(buffer, got);
      if (error) return "";
    }
    return received.substr(0, received.find("\r\n"));
  }
  // Whether the hub has closed the connection without a word.
  bool closed_silently() {
    char buffer[1024];
    boost::system::error_code error;
    const auto got = socket_.read_some(asio::buffer(buffer), error);
    return got == 0 && (error == asio::error::eof || error == asio::error::connection_reset);
  }

 private:
  asio::ip::tcp::socket socket_;
  std::string request_;
};

TEST(EdgeCaps, TwoAddressesHoldingEveryPlaceLeaveAThirdAnsweredAtTheCostOfTheLongestIdle) {
  if (!descriptors_for(4 * kPerAddress + 512)) GTEST_SKIP() << "too few descriptors for 512 connections and the hub";
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto port = hub.ports().http;
  HttpClient browser(port);
  const auto me = sign_up(browser, "third");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Two other machines take turns until they hold every place, each connection idle after one
  // request, as a keep-alive client would leave it.
  asio::io_context io;
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 2 * kPerAddress; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(io, port, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_EQ(idle.back()->ask(), "HTTP/1.1 404 Not Found") << i;
  }

  // The browser, from its own address, is answered every time: each of its connections takes
  // the place of one that has idled longest.
  HttpClient again(port);
  EXPECT_EQ(log_in(again, "third", "Abcdef1!")["status"], "success");
  for (int i = 0; i < 4; ++i) {
    const auto setup = again.get("/api/app/setup/" + me.id);
    EXPECT_EQ(setup.status, 200U) << i << ": " << setup.body;
  }
  // (The browser closes each connection after its answer, so later ones may find that place
  // free again: only the first displacement is certain.)
  EXPECT_TRUE(idle.front()->closed_silently()) << "the longest idle gave way";
  EXPECT_EQ(idle.back()->ask(), "HTTP/1.1 404 Not Found") << "the most recent still holds its place";
}

}  // namespace
}  // namespace blackbox::edge_caps_test
