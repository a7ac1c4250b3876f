// The recipe link through the whole device runtime: a recipe child registers and is answered by
// DeviceHal, a stranger is refused at once, and Shutdown kills the child and closes every client.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/lib/run.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/tcp_fixture.h"
#include "kx-core/kx-app-lib/tests/recipe_fixture.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace run_recipe_link_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using common::types::user::UserId;
using Result = std::expected<void, std::error_code>;

// A port free a moment ago: the recipe child must know the port before the runtime binds it.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RunRecipeLink, ARecipeChildIsServedAndShutdownEndsIt) {
  kx_bg::log::Capture capture;
  kx_db::testing::TempDir root;
  auto settings = kx_app_lib::testing::recipe_settings(root.path(), "python3");
  const auto port = free_port();
  settings.servers.tcp.ip = "127.0.0.1";
  settings.servers.tcp.port = port;
  ASSERT_TRUE(kx_db::maybe_create_database(settings));
  kx_app_lib::testing::StateHarness h(settings, 4096);

  asio::io_context io;
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto interrupt = std::make_shared<kx_bg::Interrupt>(io.get_executor());
  kx_bg::comm::serial::SerialPlatform serial{
      [] { return std::expected<std::vector<kx_bg::comm::serial::port::PortInfo>, kx_bg::comm::serial::port::ListError>{}; },
      [](const std::string&, std::uint32_t) -> std::expected<kx_util::fd::UniqueFd, kx_bg::comm::serial::port::OpenError> {
        return std::unexpected(kx_bg::comm::serial::port::OpenError{});
      },
      clock};
  auto outcome = kx_bg::testing::start(io, kx_bg::run(h.state, clock, interrupt, std::move(serial)));
  const auto drive_until = [&io](auto pred) {
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      io.restart();
      // Once the runtime has ended the context has no work and returns at once; the child's
      // end still needs real time.
      if (io.run_for(5ms) == 0) std::this_thread::sleep_for(1ms);
    }
    return pred();
  };

  const auto user = UserId::user(5);
  const std::string code = "import socket\n"
                           "s = socket.create_connection(('127.0.0.1', " +
                           std::to_string(port) +
                           "))\n"
                           "s.sendall(b'[0,5]')\n"
                           "print(s.recv(4096).decode(), flush=True)\n"
                           "s.sendall(b'[2,{\"request\":\"get_setup\",\"payload\":null}]')\n"
                           "print(s.recv(65536).decode(), flush=True)\n"
                           "s.recv(1)\n"
                           "import time\n"
                           "time.sleep(60)\n";
  ASSERT_TRUE(h.state.queue_recipe(std::nullopt, user, code));
  const auto child = h.state.recipe_processes().get(user).spawned;
  ASSERT_TRUE(child);
  const auto stdout_file = settings.user_recipe_stdout_file("5");
  ASSERT_TRUE(drive_until([&] { return read_file(stdout_file).find("get_setup") != std::string::npos; }))
      << read_file(stdout_file) << read_file(settings.user_recipe_stderr_file("5"));
  EXPECT_NE(read_file(stdout_file).find(R"(["registered_user",)"), std::string::npos);

  // A stranger is ended as soon as it is accepted, before it could send anything.
  kx_bg::testing::TestClient stranger(port);
  const auto refused = "Refusing a client that is not a recipe process of this hub: " +
                       kx_events::events::messages::to_string(stranger.address());
  ASSERT_TRUE(drive_until([&] {
    const auto texts = capture.texts("kx_bg::tcp::server");
    return std::find(texts.begin(), texts.end(), refused) != texts.end();
  }));

  ASSERT_TRUE(h.state.channels().send(kx_events::events::GlobalEvent::Shutdown{}));
  ASSERT_TRUE(drive_until([&] { return outcome->done; }));
  EXPECT_TRUE(child->ended() || drive_until([&] { return child->ended(); })) << "killed at Shutdown";
  child->wait_reaped();
  const auto texts = capture.texts("kx_bg::bg");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "BgWorker worker shutting down..."), texts.end());
  EXPECT_TRUE(stranger.closed_or_reset_by_peer());
}

}  // namespace
}  // namespace run_recipe_link_test
