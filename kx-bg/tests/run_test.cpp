/*
 * Runs the whole device runtime through run on a single-threaded context with a manual clock, then
 * checks its log records and its outcome. The serial platform finds no ports and the CAN bus is a
 * quiet fake. Runtime holds the context, clock and interrupt of one test, state_on makes default
 * settings with one TCP address, and logged looks for an exact record under a log target. The
 * tests cover a TCP port held by another socket, an address that never binds, interrupt and
 * restart handling, host and port parsing, and how interrupt triggers are counted.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/lib/run.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/src/tcp/server.h"
#include "kx-bg/tests/can_fake_bus.h"
#include "kx-bg/tests/support.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-util/tests/held_port.h"

namespace run_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using kx_bg::log::Capture;
using kx_bg::testing::settle;
using kx_bg::testing::start;
using kx_events::events::GlobalEvent;
using Result = std::expected<void, std::error_code>;

// Default settings with only the TCP server's address changed.
kx_app_lib::state::AppState state_on(const std::string& ip, std::uint16_t port) {
  auto settings = common::system::SystemSettings::defaults();
  settings.servers.tcp.ip = ip;
  settings.servers.tcp.port = port;
  return kx_app_lib::state::AppState::with_settings(std::move(settings), 4096);
}

// Matches the whole text, so a record that merely contains the text does not count.
bool logged(const Capture& capture, std::string_view target, std::string_view text) {
  const auto texts = capture.texts(target);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct Runtime {
  asio::io_context io;
  std::shared_ptr<kx_bg::runtime::ManualClock> clock = std::make_shared<kx_bg::runtime::ManualClock>();
  std::shared_ptr<kx_bg::Interrupt> interrupt = std::make_shared<kx_bg::Interrupt>(io.get_executor());

  // The state is moved into run. Tests keep their own channels, taken from it before this call, to
  // send and watch events.
  std::shared_ptr<kx_bg::testing::Outcome<Result>> run(kx_app_lib::state::AppState state) {
    // No serial ports: the host's own must not take part in these tests.
    kx_bg::comm::serial::SerialPlatform serial{
        [] { return std::expected<std::vector<kx_bg::comm::serial::port::PortInfo>, kx_bg::comm::serial::port::ListError>{}; },
        [](const std::string&, std::uint32_t) -> std::expected<kx_util::fd::UniqueFd, kx_bg::comm::serial::port::OpenError> {
          return std::unexpected(kx_bg::comm::serial::port::OpenError{});
        },
        clock};
    // A quiet in-process CAN bus: the host has none, and its failure would be logged.
    auto outcome = start(io, kx_bg::run(std::move(state), clock, interrupt, std::move(serial),
                                        std::make_shared<kx_bg::testing::FakeCanBus>(io)));
    // Settling lets every worker start and make its first attempts before the test looks at the
    // logs.
    settle(io);
    return outcome;
  }
};

// The recipe socket's port held for a while by an outgoing connection's local end (its default
// port lies in the kernel's ephemeral range): every other task runs meanwhile, and recipes can
// connect once the port is free.
TEST(RunTest, AHeldPortHoldsUpNothingAndIsBoundOnceFree) {
  Capture capture;
  kx_util::testing::HeldPort held;
  Runtime runtime;
  // The runtime's TCP server is configured on the held port, so its first listen fails with
  // Address already in use.
  auto state = state_on("127.0.0.1", held.port());
  auto bus = state.channels();
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  auto outcome = runtime.run(state);
  EXPECT_FALSE(outcome->done);
  EXPECT_TRUE(logged(capture, "kx_bg::device_hal", "DeviceHal worker starting..."));
  EXPECT_TRUE(logged(capture, "kx_bg::bg", "BgWorker worker starting..."));
  EXPECT_EQ(capture.texts("kx_bg::tcp::server"),
            (std::vector<std::string>{"TCP Socket cannot listen on " + address +
                                      ": Address already in use; trying again every 1000 ms"}));

  // Still held a second later: tried again, said nothing more.
  runtime.clock->advance(1s);
  settle(runtime.io);
  EXPECT_EQ(capture.texts("kx_bg::tcp::server").size(), 1U);
  EXPECT_FALSE(kx_util::testing::listens(held.port()));

  // Bound at the next attempt, or (should another of the machine's connections take the freed
  // port for a moment) at one of the few after it.
  held.release();
  // Allows up to ten seconds of clock, one retry per second, stopping as soon as the port listens.
  for (int second = 0; second < 10 && !kx_util::testing::listens(held.port()); ++second) {
    runtime.clock->advance(1s);
    settle(runtime.io);
  }
  // Expects exactly one failure line, then the bind and the server's start, with no retry messages
  // in between.
  EXPECT_EQ(capture.texts("kx_bg::tcp::server"),
            (std::vector<std::string>{
                "TCP Socket cannot listen on " + address + ": Address already in use; trying again every 1000 ms",
                "TCP Socket listening on: " + address, "Socket server thread started..."}));
  EXPECT_TRUE(kx_util::testing::listens(held.port()));

  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  settle(runtime.io);
  // Shutdown ends the runtime with a success, and the server logs its exit.
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(*outcome->value);
  EXPECT_TRUE(logged(capture, "kx_bg::tcp::server", "Socket server thread exiting..."));
}

// An address the host does not have never binds: one attempt a second (the reminder a minute on
// counts them), the rest of the runtime unaffected, and a Shutdown ends the attempts at once.
TEST(RunTest, AnAddressThatNeverBindsIsTriedOnceASecondUntilTheShutdown) {
  Capture capture;
  Runtime runtime;
  auto state = state_on("192.0.2.1", 59000);  // a documentation address, no interface's
  auto bus = state.channels();
  auto outcome = runtime.run(state);
  EXPECT_FALSE(outcome->done);
  EXPECT_TRUE(logged(capture, "kx_bg::device_hal", "DeviceHal worker starting..."));
  EXPECT_TRUE(logged(capture, "kx_bg::bg", "BgWorker worker starting..."));
  const std::vector<std::string> first{
      "TCP Socket cannot listen on 192.0.2.1:59000: Cannot assign requested address; trying again every 1000 ms"};
  EXPECT_EQ(capture.texts("kx_bg::tcp::server"), first);

  // Seconds 1 to 59 bring 59 more attempts (60 counting the first) and no new record.
  for (int second = 1; second < 60; ++second) {
    runtime.clock->advance(1s);
    settle(runtime.io);
  }
  EXPECT_EQ(capture.texts("kx_bg::tcp::server"), first);
  // The attempt at second 60 is the 61st, and only it adds the reminder carrying that count.
  runtime.clock->advance(1s);
  settle(runtime.io);
  auto reminded = first;
  reminded.push_back("TCP Socket still cannot listen on 192.0.2.1:59000 after 61 attempts: Cannot assign requested address");
  EXPECT_EQ(capture.texts("kx_bg::tcp::server"), reminded);

  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  settle(runtime.io);
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(*outcome->value);
  // The exit line directly follows the reminder, so no attempt was logged after the Shutdown.
  reminded.push_back("Socket server thread exiting...");
  EXPECT_EQ(capture.texts("kx_bg::tcp::server"), reminded);
}

TEST(TcpServerTest, SplitsHostAndPort) {
  // The brackets around an IPv6 host are stripped from the host part.
  EXPECT_EQ(kx_bg::tcp::server::split_host_port("[::1]:59000")->host, "::1");
  EXPECT_EQ(kx_bg::tcp::server::split_host_port("localhost:7")->port, 7);
  // The messages tell apart a missing port part, a non-numeric port and a port above 65535.
  EXPECT_EQ(kx_bg::tcp::server::split_host_port("localhost").error().message(), "invalid socket address");
  EXPECT_EQ(kx_bg::tcp::server::split_host_port("localhost:x").error().message(), "invalid port value");
  EXPECT_EQ(kx_bg::tcp::server::split_host_port("localhost:70000").error().message(), "invalid port value");
  EXPECT_EQ(std::error_code(kx_bg::tcp::server::Error::NoAddress).message(), "could not resolve to any address");
}

TEST(RunTest, InterruptBroadcastsShutdownAndEndsAfterTheWait) {
  Capture capture;
  Runtime runtime;
  auto state = state_on("127.0.0.1", 0);
  auto watcher = state.channels();
  auto outcome = runtime.run(state);
  EXPECT_TRUE(logged(capture, "kx_bg::tcp::server", "TCP Socket listening on: 127.0.0.1:0"));
  EXPECT_TRUE(logged(capture, "kx_bg::device_hal", "DeviceHal worker starting..."));

  // The interrupt broadcasts Shutdown, which the watcher taken before run receives, and the
  // workers stop, but run itself waits another 500 ms.
  runtime.interrupt->trigger();
  settle(runtime.io);
  EXPECT_TRUE(logged(capture, "kx_bg", "ctrl-c received..."));
  auto received = watcher.try_receive();
  ASSERT_TRUE(received);
  EXPECT_TRUE((*received)->is<GlobalEvent::Shutdown>());
  EXPECT_TRUE(logged(capture, "kx_bg::device_hal", "DeviceHal worker shutting down..."));
  EXPECT_FALSE(outcome->done);  // still in the 0.5 s wait
  EXPECT_FALSE(logged(capture, "kx_bg", "Exiting manager thread..."));

  // Advancing the manual clock by the full 500 ms ends the wait.
  runtime.clock->advance(500ms);
  settle(runtime.io);
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(*outcome->value);
  EXPECT_EQ(capture.texts("kx_bg"), (std::vector<std::string>{"ctrl-c received...", "Exiting manager thread..."}));
}

TEST(RunTest, RestartIsIgnoredAndShutdownEndsAtOnce) {
  Capture capture;
  Runtime runtime;
  auto state = state_on("127.0.0.1", 0);
  auto bus = state.channels();
  auto outcome = runtime.run(state);
  ASSERT_TRUE(bus.send(GlobalEvent::Restart{}));
  settle(runtime.io);
  EXPECT_FALSE(outcome->done);
  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  // A Shutdown from the bus ends the runtime without any clock advance, unlike the 500 ms wait
  // after an interrupt.
  settle(runtime.io);
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(*outcome->value);
  // Without an interrupt there is no ctrl-c record, only the exit.
  EXPECT_EQ(capture.texts("kx_bg"), (std::vector<std::string>{"Exiting manager thread..."}));
}

TEST(InterruptTest, TriggersAddUpAndAreTakenOneByOne) {
  boost::asio::io_context io;
  kx_bg::Interrupt interrupt(io.get_executor());
  EXPECT_FALSE(interrupt.try_take());
  // Two triggers are counted, not merged. Each try_take consumes one, and a third try_take finds
  // none.
  interrupt.trigger();
  interrupt.trigger();
  EXPECT_TRUE(interrupt.try_take());
  EXPECT_TRUE(interrupt.try_take());
  EXPECT_FALSE(interrupt.try_take());
}

}  // namespace
}  // namespace run_test
