/*
 * Checks the service's logging helpers and its task spawner, with `log::Capture` collecting output
 * as (level, target, text) records. Targets appear as dotted names such as "kx_bg::device_hal". A
 * lagged receive error is logged at error level with an "Error " prefix. The spawn test runs three
 * coroutines on one io_context: a thrown exception and a returned error are each logged under
 * "kx_bg" as "Task <name> failed: <reason>", and the third task still runs.
 */
#include <expected>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/log/capture.h"
#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-core/common/types/user.h"

namespace runtime_spawn_log_test {
namespace {

namespace asio = boost::asio;
namespace log = kx_bg::log;
using common::types::user::UserId;
using kx_events::broadcast::RecvError;
using kx_events::broadcast::RecvStatus;

TEST(LogTest, DebugRenderingsOfUsersAndReceiveErrors) {
  EXPECT_EQ(log::debug_string(UserId::lab()), "Lab");
  EXPECT_EQ(log::debug_string(UserId::user(7)), "User(7)");
  EXPECT_EQ(log::debug_string(RecvError{RecvStatus::Lagged, 12}), "Lagged(12)");
  EXPECT_EQ(log::debug_string(RecvError{RecvStatus::Closed}), "Closed");
}

TEST(LogTest, RecordsCarryTheirTargetAndLevel) {
  log::Capture capture;
  log::info(log::target::kx_bg, "ctrl-c received...");
  log::lagged(log::target::device_hal, RecvError{RecvStatus::Lagged, 12});
  // Placeholders are filled in order, so 3 and "x" give "DeviceCommWorker[3] x". This debug record
  // is captured, so debug output is on here.
  log::debug(log::target::comm_serial_worker, "DeviceCommWorker[{}] {}", 3, "x");
  EXPECT_EQ(capture.records(),
            (std::vector<log::Record>{{spdlog::level::info, "kx_bg", "ctrl-c received..."},
                                      {spdlog::level::err, "kx_bg::device_hal", "Error Lagged(12)"},
                                      {spdlog::level::debug, "kx_bg::comm::serial::worker", "DeviceCommWorker[3] x"}}));
  // Only the first record comes back, so `texts` matches the target exactly and not as a prefix of
  // "kx_bg::device_hal".
  EXPECT_EQ(capture.texts("kx_bg"), (std::vector<std::string>{"ctrl-c received..."}));
}

TEST(LogTest, DisabledLevelWritesNothing) {
  log::Capture capture;
  // Raising the default logger to info is what makes the debug call below write nothing.
  spdlog::default_logger()->set_level(spdlog::level::info);
  log::debug(log::target::kx_bg, "hidden");
  EXPECT_FALSE(log::enabled(spdlog::level::debug));
  EXPECT_TRUE(capture.records().empty());
}

// The co_return after the throw makes this a coroutine, so the exception is raised inside the
// spawned task and not when `throws()` is called at the spawn.
asio::awaitable<void> throws() {
  throw std::runtime_error("frame too long");
  co_return;
}

asio::awaitable<std::expected<void, std::string>> fails() { co_return std::unexpected(std::string("no device")); }

asio::awaitable<std::expected<void, std::string>> succeeds(int& runs) {
  ++runs;
  co_return std::expected<void, std::string>{};
}

TEST(SpawnTest, FailureIsLoggedAndEndsOnlyThatTask) {
  log::Capture capture;
  asio::io_context context;
  int runs = 0;
  kx_bg::runtime::spawn(context.get_executor(), "frame", throws());
  kx_bg::runtime::spawn(context.get_executor(), "announce", fails());
  kx_bg::runtime::spawn(context.get_executor(), "write", succeeds(runs));
  context.run();
  // One run shows the last task ran even though the two before it failed. The expected records
  // follow spawn order on this single-threaded context.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(capture.records(),
            (std::vector<log::Record>{{spdlog::level::err, "kx_bg", "Task frame failed: frame too long"},
                                      {spdlog::level::err, "kx_bg", "Task announce failed: no device"}}));
}

}  // namespace
}  // namespace runtime_spawn_log_test
