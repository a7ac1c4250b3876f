// Hostile clients beside a normal user, from outside: bodies that nothing reads (no route, the
// front-end's files, the WebSocket path on the HTTP port) are refused from their heads and hold
// nothing of the body budget, so the user's saves go on; and connections that announce a body and
// never send it hold places only as long as no one else needs them, so the user's requests are
// answered while two addresses hold every place that way. Opens more than 512 sockets, so it needs
// the descriptors for them.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

namespace blackbox::edge_heads_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// A front-end as an installation puts it in place.
void install_front_end(const fs::path& root) {
  fs::create_directories(root / "static" / "spa");
  std::ofstream(root / "static" / "spa" / "index.html") << "<html>hub</html>";
  std::ofstream(root / "static" / "spa" / "app.js") << "let hub;";
}

// A raw connection from one loopback address.
class RawConnection {
 public:
  RawConnection(asio::io_context& io, std::uint16_t port, const char* from) : socket_(io) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(from), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  bool send(const std::string& bytes) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
  }
  // The status line of the next answer's head, "" when none came.
  std::string status_line() {
    boost::system::error_code error;
    while (received_.find("\r\n\r\n") == std::string::npos) {
      char buffer[1024];
      const auto got = socket_.read_some(asio::buffer(buffer), error);
      received_.append(buffer, got);
      if (error) return "";
    }
    const std::string line = received_.substr(0, received_.find("\r\n"));
    received_.erase(0, received_.find("\r\n\r\n") + 4);
    return line;
  }

 private:
  asio::ip::tcp::socket socket_;
  std::string received_;
};

std::string head_of(std::uint16_t port, const std::string& method, const std::string& target, std::size_t length,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\nExpect: 100-continue\r\n" + extra + "\r\n";
}

TEST(EdgeHeads, BodiesThatNothingReadsAreRefusedFromTheHeadBesideAnotherUsersSaves) {
  Hub hub(install_front_end);
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto port = hub.ports().http;
  HttpClient browser(port);
  const auto me = sign_up(browser, "saver");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Four addresses announce the largest body a route takes where nothing reads one, and wait for
  // leave to send it: the head is answered at once, without that leave. They then send most of
  // their bodies all the same, and stay.
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    const char* status;
  };
  const std::vector<Case> cases{
      {"no route", "POST", "/no-such-route", "HTTP/1.1 404 Not Found"},
      {"a doubled slash before the API", "POST", "//api/auth/login", "HTTP/1.1 404 Not Found"},
      {"the API in capitals", "POST", "/API/AUTH/LOGIN", "HTTP/1.1 404 Not Found"},
      {"the front-end's root", "GET", "/", "HTTP/1.1 413 Payload Too Large"},
      {"a static file", "GET", "/app.js", "HTTP/1.1 413 Payload Too Large"},
      {"the WebSocket path on the HTTP port", "GET", "/ws/", "HTTP/1.1 413 Payload Too Large"},
  };
  const std::vector<const char*> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  asio::io_context io;
  std::vector<std::unique_ptr<RawConnection>> hostile;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    hostile.push_back(std::make_unique<RawConnection>(io, port, addresses[i % addresses.size()]));
    ASSERT_TRUE(hostile.back()->send(head_of(port, c.method, c.target, 8'000'000))) << c.name;
    EXPECT_EQ(hostile.back()->status_line(), c.status) << c.name;
    (void)hostile.back()->send(std::string(4'500'000, ' '));
  }

  for (int i = 0; i < 3; ++i) {
    const auto saved = browser.post("/api/users/" + me.id + "/setups/save",
                                    {{"force", false},
                                     {"name", "bench " + std::to_string(i)},
                                     {"description", "saved beside bodies nothing reads"},
                                     {"setup", {{"devices", {{"1", {{"note", std::string(20'000, 'n')}}}}}}}});
    EXPECT_EQ(saved.status, 200U) << i << ": " << saved.body;
    EXPECT_EQ(saved.json()["status"], "success") << i << ": " << saved.body;
  }
  // The front-end is served as before, a small body and all.
  RawConnection page(io, port, "127.0.0.6");
  ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(page.status_line(), "HTTP/1.1 200 OK");
}

TEST(EdgeHeads, TwoAddressesHoldingEveryPlaceWithSilentBodiesLeaveAThirdAnswered) {
  if (!descriptors_for(4 * kPerAddress + 512)) GTEST_SKIP() << "too few descriptors for 512 connections and the hub";
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto port = hub.ports().http;
  HttpClient browser(port);
  const auto me = sign_up(browser, "third");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Two other machines take every place with logins whose bodies never come; each head is decided
  // (the hub asks for the body) before the next connection opens.
  asio::io_context io;
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 2 * kPerAddress; ++i) {
    silent.push_back(std::make_unique<RawConnection>(io, port, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_TRUE(silent.back()->send(head_of(port, "POST", "/api/auth/login", 16'000))) << i;
    ASSERT_EQ(silent.back()->status_line(), "HTTP/1.1 100 Continue") << i;
  }

  // The user, from its own address, logs in and reads its setup, every time.
  for (int i = 0; i < 10; ++i) {
    HttpClient again(port);
    EXPECT_EQ(log_in(again, "third", "Abcdef1!")["status"], "success") << i;
    const auto setup = again.get("/api/app/setup/" + me.id);
    EXPECT_EQ(setup.status, 200U) << i << ": " << setup.body;
  }
}

}  // namespace
}  // namespace blackbox::edge_heads_test
