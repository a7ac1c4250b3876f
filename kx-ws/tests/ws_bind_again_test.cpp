// The WebSocket service's listener when its address cannot be bound at the start: the service
// runs all the same and binds again until it can, over real sockets.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-util/tests/held_port.h"
#include "kx-core/kx-util/tests/log_lines.h"
#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_bind_again_test {
namespace {

using namespace std::chrono_literals;
using kx_util::testing::eventually;
using kx_util::testing::HeldPort;
using kx_util::testing::listens;
using kx_util::testing::LogLines;

constexpr const char* kLogger = "kx_ws::server";

// The listener's own lines among the service's.
std::vector<std::string> listener_lines(const LogLines& lines) {
  std::vector<std::string> out;
  for (auto& text : lines.texts(kLogger)) {
    if (text.find(" listen") != std::string::npos) out.push_back(std::move(text));
  }
  return out;
}

// A service of its own on `address`:`port`, with the pause between bind attempts given.
struct Unbound {
  kx_db::testing::Database database;
  kx_app_lib::state::AppState state =
      kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096);
  std::unique_ptr<server::RunningService> running;

  Unbound(const std::string& address, std::uint16_t port, std::chrono::milliseconds interval,
          std::chrono::milliseconds reminder = std::chrono::minutes(1)) {
    server::EdgeLimits limits;
    limits.bind_again = {interval, reminder};
    server::ServiceConfig config{address, port, 1, {1h, 1h}, test_key(), std::move(*kx_db::Pool::open(database.file())),
                                 {}, limits, nullptr};
    config.own = std::make_shared<kx_app_lib::server::host::OwnOrigin>(kx_app_lib::server::host::loopback_names(),
                                                                       kFrontEndPort);
    auto started = server::RunningService::start(state, std::move(config));
    if (started) running = std::move(*started);
  }
};

TEST(WsBindAgain, AHeldPortIsBoundOnceFreeAndUpgradesThere) {
  LogLines lines;
  HeldPort held;
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  Unbound service("127.0.0.1", held.port(), 20ms);
  ASSERT_TRUE(service.running);
  EXPECT_EQ(service.running->port(), 0);
  EXPECT_FALSE(listens(held.port()));
  EXPECT_EQ(listener_lines(lines), (std::vector<std::string>{"WebSocket server cannot listen on " + address +
                                                            ": Address already in use; trying again every 20 ms"}));

  held.release();
  ASSERT_TRUE(eventually([&] { return service.running->port() == held.port(); }));
  // A socket that upgrades there: its sessions know the port they were bound to.
  Client client(held.port());
  EXPECT_TRUE(client.ws.is_open());
  const auto texts = listener_lines(lines);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "WebSocket server listening on: " + address), 1);
  service.running->stop();
}

// A host name binds as a literal address does.
TEST(WsBindAgain, AHostNameIsResolvedAndBound) {
  LogLines lines;
  Unbound service("localhost", 0, 20ms);
  ASSERT_TRUE(service.running);
  EXPECT_NE(service.running->port(), 0);
  EXPECT_EQ(listener_lines(lines), (std::vector<std::string>{"WebSocket server listening on: localhost:0"}));
  service.running->stop();
}

// An address that cannot be bound at all: the service runs unbound, tries once an interval (every
// failure said here, with no reminder period), and its stop ends the attempts.
TEST(WsBindAgain, AnAddressThatNeverBindsIsTriedUntilTheStop) {
  LogLines lines;
  Unbound service("192.0.2.1", 8080, 10ms, 0ms);
  ASSERT_TRUE(service.running);
  EXPECT_EQ(service.running->port(), 0);
  ASSERT_TRUE(eventually([&] { return listener_lines(lines).size() >= 3; }));
  const auto texts = listener_lines(lines);
  EXPECT_EQ(texts.front(),
            "WebSocket server cannot listen on 192.0.2.1:8080: Cannot assign requested address; trying again every 10 ms");
  EXPECT_TRUE(texts.back().starts_with("WebSocket server still cannot listen on 192.0.2.1:8080 after ")) << texts.back();
  service.running->stop();
  const auto after_stop = listener_lines(lines).size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener_lines(lines).size(), after_stop);
}

}  // namespace
}  // namespace kx_ws::testing::ws_bind_again_test
