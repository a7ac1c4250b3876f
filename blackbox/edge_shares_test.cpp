// One hostile client beside a normal user on the HTTP door: from its own address, with an account
// of its own, it keeps JSON bodies of the largest size and many small ones half sent, starts
// uploads it never finishes, and sends a login body far larger than a login takes. The normal
// user, from another address, logs in and uploads all along and is answered each time: the
// hostile client holds only its address's share of the body budget and its own share of the
// streamed threads, and what the head already refuses costs nothing.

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

namespace blackbox::edge_shares_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kGrabberAddress = "127.0.0.5";

// A connection from the hostile address that sends `bytes` and then nothing more.
struct Grabber {
  std::unique_ptr<asio::ip::tcp::socket> socket;

  Grabber(asio::io_context& io, std::uint16_t port, const std::string& bytes)
      : socket(std::make_unique<asio::ip::tcp::socket>(io)) {
    socket->open(asio::ip::tcp::v4());
    socket->bind({asio::ip::make_address(kGrabberAddress), 0});
    socket->connect({asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code ignored;
    if (!bytes.empty()) asio::write(*socket, asio::buffer(bytes), ignored);
  }

  // The start of the first answer within `limit` ("" without one).
  std::string first_answer(std::chrono::seconds limit) {
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[512];
    boost::system::error_code error;
    const auto got = socket->read_some(asio::buffer(buffer), error);
    return std::string(buffer, got);
  }
};

TEST(EdgeShares, AClientHoldingBodiesAndUploadsLeavesAnotherUsersLoginsAndUploadsAnswered) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto port = hub.ports().http;
  HttpClient grabber_account(port);
  const auto grabber = sign_up(grabber_account, "grabber");
  ASSERT_FALSE(grabber.id.empty()) << grabber.failure;
  const std::string cookie = grabber_account.cookie().value_or("");
  HttpClient browser(port);
  const auto me = sign_up(browser, "steady");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  asio::io_context io;
  std::vector<std::unique_ptr<Grabber>> held;
  // Bodies of the largest size, all but sent.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Grabber>(
        io, port,
        post_head(port, "/api/app/params/" + grabber.id, 8'000'000, "application/json", cookie) + "{\"x\":\"" +
            std::string(7'900'000, 'x')));
  }
  // Many small bodies, each a few bytes short.
  for (int i = 0; i < 130; ++i) {
    held.push_back(std::make_unique<Grabber>(
        io, port, post_head(port, "/api/auth/login", 200, "application/json", "") + "{\"username\":"));
  }
  // Uploads that never go past their first boundary.
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<Grabber>(
        io, port,
        post_head(port, "/api/users/" + grabber.id + "/setups/upload", 1'000'000,
                     "multipart/form-data; boundary=g0", cookie) +
            "--g0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.json\"\r\n\r\n{"));
  }
  // A login body far larger than any login: refused from its head, at once.
  Grabber huge_login(io, port, post_head(port, "/api/auth/login", 8'000'000, "application/json", ""));
  EXPECT_TRUE(huge_login.first_answer(10s).starts_with("HTTP/1.1 413"));

  for (int i = 0; i < 5; ++i) {
    HttpClient login(port);
    EXPECT_EQ(log_in(login, "steady", "Abcdef1!")["status"], "success") << i;
  }
  // A form whose one file is empty stores nothing, but it is streamed like any upload.
  const auto uploaded = browser.post_form("/api/users/" + me.id + "/layouts/upload",
                                          {{"file", std::string("empty.layout"), "application/octet-stream", ""}});
  EXPECT_EQ(uploaded.status, 200U) << uploaded.body;
  EXPECT_EQ(uploaded.json()["status"], "success") << uploaded.body;
  const auto setup = browser.get("/api/app/setup/" + me.id);
  EXPECT_EQ(setup.status, 200U) << setup.body;
}

}  // namespace
}  // namespace blackbox::edge_shares_test
