// Hostile accounts beside normal users on the HTTP door, each hostile connection from a loopback
// address of its own: two accounts keep two uploads each open just above the rate floor, and one
// account saves the largest setup from four addresses and stalls. The normal user's upload and
// save, and the administrator's upload, are answered all the same: one account and one address
// hold only a quarter of the streamed places and of the body budget, whatever they spread over.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/request_head.h"
#include "blackbox/user.h"

namespace blackbox::edge_budget_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A connection from `from` that sends what it is given and reads only the first answer.
struct Holder {
  std::unique_ptr<asio::ip::tcp::socket> socket;

  Holder(asio::io_context& io, std::uint16_t port, const char* from)
      : socket(std::make_unique<asio::ip::tcp::socket>(io)) {
    socket->open(asio::ip::tcp::v4());
    socket->bind({asio::ip::make_address(from), 0});
    socket->connect({asio::ip::make_address("127.0.0.1"), port});
  }

  bool send(const std::string& bytes) {
    boost::system::error_code error;
    asio::write(*socket, asio::buffer(bytes), error);
    return !error;
  }

  // Waits until the hub's side has taken every byte sent (or the connection is gone), at most
  // `limit`.
  void wait_until_taken(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int unsent = 0;
    while (::ioctl(socket->native_handle(), TIOCOUTQ, &unsent) == 0 && unsent > 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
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

TEST(EdgeBudget, TwoAccountsKeepingUploadsOpenLeaveAThirdUserAndTheAdministratorUploading) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto port = hub.ports().http;
  struct Hoarder {
    const char* name;
    const char* from;
  };
  asio::io_context io;
  std::vector<std::unique_ptr<Holder>> uploads;
  for (const Hoarder hoarder : {Hoarder{"hoarder1", "127.0.0.6"}, Hoarder{"hoarder2", "127.0.0.7"}}) {
    HttpClient account(port);
    const auto signed_up = sign_up(account, hoarder.name);
    ASSERT_FALSE(signed_up.id.empty()) << signed_up.failure;
    for (int i = 0; i < 2; ++i) {
      uploads.push_back(std::make_unique<Holder>(io, port, hoarder.from));
      ASSERT_TRUE(uploads.back()->send(
          post_head(port, "/api/users/" + signed_up.id + "/setups/upload", 8'000'000,
                    "multipart/form-data; boundary=h0", account.cookie().value_or("")) +
          "--h0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.json\"\r\n\r\n{"));
    }
  }
  // Each upload brings 40 kB a second, above the rate floor (32 kB/s), for as long as the others
  // are at work: the hub has no reason to end them.
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    const std::string piece(4096, 'x');
    while (!done) {
      for (auto& upload : uploads) upload->send(piece);
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1s);

  HttpClient browser(port);
  const auto me = sign_up(browser, "steady");
  HttpClient admin(port);
  const auto admin_login = log_in(admin, "admin", kReservedUsersPassword);
  EXPECT_EQ(admin_login["status"], "success") << admin_login.dump();
  const std::vector<FormPart> layout{{"file", std::string("empty.layout"), "application/octet-stream", ""}};
  const auto uploaded = browser.post_form("/api/users/" + me.id + "/layouts/upload", layout);
  const auto admin_uploaded = admin.post_form("/api/users/1/layouts/upload", layout);
  done = true;
  trickle.join();
  ASSERT_FALSE(me.id.empty()) << me.failure;
  EXPECT_EQ(uploaded.status, 200U) << uploaded.body;
  EXPECT_EQ(uploaded.json()["status"], "success") << uploaded.body;
  EXPECT_EQ(admin_uploaded.status, 200U) << admin_uploaded.body;
  EXPECT_EQ(admin_uploaded.json()["status"], "success") << admin_uploaded.body;
}

TEST(EdgeBudget, OneAccountSavingFromFourAddressesLeavesAnotherUsersSaveAnswered) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  const auto port = hub.ports().http;
  HttpClient spreader_account(port);
  const auto spreader = sign_up(spreader_account, "spreader");
  ASSERT_FALSE(spreader.id.empty()) << spreader.failure;
  const std::string cookie = spreader_account.cookie().value_or("");
  HttpClient browser(port);
  const auto me = sign_up(browser, "steady");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Saves of the largest setup, all but sent, then silent: the first holds its account's share.
  asio::io_context io;
  const std::string save = post_head(port, "/api/users/" + spreader.id + "/setups/save", 8'000'000,
                                     "application/json", cookie) +
                           "{\"force\":false,\"name\":\"big\",\"setup\":{\"x\":\"" + std::string(7'900'000, 'x');
  std::vector<std::unique_ptr<Holder>> saves;
  for (const char* from : {"127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"}) {
    saves.push_back(std::make_unique<Holder>(io, port, from));
    // Not all of a refused save is taken: the hub closes the connection soon after its answer.
    saves.back()->send(save);
    saves.back()->wait_until_taken(30s);
  }
  // The hub reads what its side of the last connection holds.
  std::this_thread::sleep_for(1s);
  const auto saved = browser.post("/api/users/" + me.id + "/setups/save",
                                  {{"force", false}, {"name", "bench"}, {"description", ""}, {"setup", {{"a", 1}}}});
  EXPECT_EQ(saved.status, 200U) << saved.body;
  EXPECT_EQ(saved.json()["status"], "success") << saved.body;
  // The account's saves beyond its share were refused, whatever address they came from.
  for (std::size_t i = 1; i < saves.size(); ++i) {
    EXPECT_TRUE(saves[i]->first_answer(10s).starts_with("HTTP/1.1 503")) << i;
  }
}

}  // namespace
}  // namespace blackbox::edge_budget_test
