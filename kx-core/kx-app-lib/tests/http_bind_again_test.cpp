// The HTTP server's listener when its address cannot be bound at the start: the server runs all
// the same and binds again until it can, over real sockets.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/tests/raw_http_fixture.h"
#include "kx-core/kx-util/tests/held_port.h"
#include "kx-core/kx-util/tests/log_lines.h"

namespace http_bind_again_test {
namespace {

using namespace std::chrono_literals;
namespace http = kx_app_lib::server::http;
namespace host = kx_app_lib::server::host;
using kx_util::testing::eventually;
using kx_util::testing::HeldPort;
using kx_util::testing::listens;
using kx_util::testing::LogLines;

// Name of the logger whose lines the tests read back through LogLines and compare word for word.
constexpr const char* kLogger = "kx_app_lib::server";

// No routes: every request the server reads is answered 404, which is all these tests ask.
std::shared_ptr<const http::App> empty_app(std::uint16_t port) {
  auto app = std::make_shared<http::App>();
  // The app's own origin carries the same port the server is given, so for port 0 it names port 0.
  app->own = std::make_shared<host::OwnOrigin>(host::loopback_names(), port);
  return app;
}

http::ServerConfig config_on(const std::string& address, std::uint16_t port,
                             std::chrono::milliseconds interval = 20ms) {
  http::ServerConfig config{address, port, 1};
  // The pause between bind attempts; the default of 20 ms is the figure that appears in the first
  // test's expected log line.
  config.bind_again.interval = interval;
  return config;
}

// Opens a fresh connection on its own io_context, sends one GET to an unrouted path and returns
// the raw text of the answer.
std::string get_answer(std::uint16_t port) {
  boost::asio::io_context io;
  kx_app_lib::testing::RawClient client(io, port);
  client.send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  return client.answer();
}

TEST(HttpBindAgain, AHeldPortIsBoundOnceFreeAndServed) {
  LogLines lines;
  HeldPort held;
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  // start succeeds although another socket holds the port: a failed bind does not make start fail.
  auto running = http::RunningServer::start(empty_app(held.port()), config_on("127.0.0.1", held.port()));
  ASSERT_TRUE(running) << running.error().message();
  auto& server = **running;
  // port() reads 0 for as long as nothing is bound.
  EXPECT_EQ(server.port(), 0);
  EXPECT_FALSE(listens(held.port()));
  EXPECT_EQ(lines.texts(kLogger), (std::vector<std::string>{"HTTP server cannot listen on " + address +
                                                            ": Address already in use; trying again every 20 ms"}));

  // Once the port is freed, eventually polls until a later attempt binds and port() reports that
  // port.
  held.release();
  ASSERT_TRUE(eventually([&] { return server.port() == held.port(); }));
  EXPECT_TRUE(get_answer(held.port()).starts_with("HTTP/1.1 404"));
  const auto texts = lines.texts(kLogger);
  // Exactly one "listening" line: the successful bind is announced once, however many attempts
  // failed before it.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "HTTP server listening on: " + address), 1);
  server.stop();
}

TEST(HttpBindAgain, AServerBoundAtItsStartSaysSoOnce) {
  LogLines lines;
  auto running = http::RunningServer::start(empty_app(0), config_on("127.0.0.1", 0));
  ASSERT_TRUE(running);
  EXPECT_NE((*running)->port(), 0);
  // Port 0 lets the system choose, yet the log line names the configured address with ":0", not
  // the chosen port.
  EXPECT_EQ(lines.texts(kLogger), (std::vector<std::string>{"HTTP server listening on: 127.0.0.1:0"}));
  (*running)->stop();
}

// An address that cannot be bound at all: the server runs unbound, tries once an interval (every
// failure said here, with no reminder period), and its stop ends the attempts.
TEST(HttpBindAgain, AnAddressThatNeverBindsIsTriedUntilTheStop) {
  struct Case {
    std::string address;
    std::string first_line_start;
  };
  // The first address is held by no local interface, so binding fails with a known error text; the
  // second is not an address at all, so only the prefix before its error text is fixed.
  const std::vector<Case> cases = {
      {"192.0.2.1", "HTTP server cannot listen on 192.0.2.1:5000: Cannot assign requested address; "},
      {"not an address", "HTTP server cannot listen on not an address:5000: "},
  };
  for (const auto& c : cases) {
    LogLines lines;
    auto config = config_on(c.address, 5000, 10ms);
    config.bind_again.reminder = 0ms;
    auto running = http::RunningServer::start(empty_app(5000), config);
    ASSERT_TRUE(running) << c.address;
    EXPECT_EQ((*running)->port(), 0) << c.address;
    // Three lines mean the first failure and at least two repeats, each logged because the
    // reminder is 0 ms.
    ASSERT_TRUE(eventually([&] { return lines.texts(kLogger).size() >= 3; })) << c.address;
    const auto texts = lines.texts(kLogger);
    EXPECT_TRUE(texts.front().starts_with(c.first_line_start)) << texts.front();
    EXPECT_TRUE(texts.back().starts_with("HTTP server still cannot listen on " + c.address + ":5000 after "))
        << texts.back();
    (*running)->stop();
    const auto after_stop = lines.texts(kLogger).size();
    // 50 ms spans five 10 ms intervals, so an unchanged count shows no attempt ran after stop.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(lines.texts(kLogger).size(), after_stop) << c.address;
  }
}

}  // namespace
}  // namespace http_bind_again_test
