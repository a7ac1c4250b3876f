// Journey 8: an interrupt from the terminal or a stop from the service manager ends a working hub
// (a user logged in, devices ticking, a socket joined) with exit status 0.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::shutdown_test {
namespace {

class Shutdown : public ::testing::TestWithParam<int> {};

TEST_P(Shutdown, AWorkingHubEndsCleanly) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "nightshift");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  ASSERT_EQ(browser.post("/api/app/device/add/" + me.id, {{"type", "peristaltic_pump"}}).status, 200U);
  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();

  // Generous: the bound is for a hub under the sanitizers on a shared machine.
  const auto status = hub.stop(GetParam(), std::chrono::seconds(20));
  ASSERT_TRUE(status) << "still running after signal " << GetParam() << "\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status)) << hub.log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << hub.log();
  // Its pushes end with it: the socket is closed, not left hanging.
  EXPECT_TRUE(socket.closed_within(std::chrono::seconds(5)));
  // A closed database leaves no write-ahead log behind.
  EXPECT_FALSE(std::filesystem::exists(hub.root() / "local" / "app.db-wal")) << hub.log();
}

INSTANTIATE_TEST_SUITE_P(Signals, Shutdown, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

}  // namespace
}  // namespace blackbox::shutdown_test
