/*
 * Tests the Datetime record and the state's calls for the host clock, time synchronisation and
 * networking. A Datetime carries a display string plus numeric fields; as_string validates only
 * the numbers as a real calendar time and formats them. StateHarness supplies a fake command
 * runner that records commands and replays queued results, a steady clock the tests advance by
 * hand, and settings. on_board sets deployment.rpi, which decides whether the state touches the
 * host at all. The time-sync tests drive record_time_sync_update, record_time_sync_try and
 * should_ping_time_server through that clock.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/app/datetime.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"

namespace host_time_test {
namespace {

using kx_app_lib::state::app::datetime::Datetime;
using kx_app_lib::testing::StateHarness;
using kx_util::host::Command;
using namespace std::chrono_literals;

// Defaults to on-board because most tests here need host commands to run.
common::system::SystemSettings on_board(bool rpi = true) {
  auto settings = common::system::SystemSettings::defaults();
  settings.deployment.rpi = rpi;
  return settings;
}

// The string field is "ignored" because as_string works from the numbers alone. Omitted time parts
// default to midnight.
Datetime at(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0, std::uint32_t mi = 0,
            std::uint32_t s = 0) {
  return Datetime{"ignored", y, mo, d, h, mi, s};
}

TEST(DatetimeRecord, AsStringOnlyForRealCalendarTimes) {
  struct Case {
    Datetime value;
    std::optional<std::string> expected;
  };
  // 2023 is not a leap year, and neither is 1900, which is divisible by 100 but not 400. 2000 is
  // divisible by 400, so its 29 February is valid. Hour 24, minute 60 and second 60 are refused,
  // so no leap second is allowed. April 31, month 0, month 13 and day 0 are also refused, and so
  // is year 40000, which is out of range. Valid output is zero-padded, as in 09:05:07.
  const std::vector<Case> cases{
      {at(2023, 2, 29), std::nullopt},
      {at(2024, 2, 29, 23, 59, 59), "2024-02-29 23:59:59"},
      {at(2024, 1, 1, 24), std::nullopt},
      {at(2024, 1, 1, 0, 60), std::nullopt},
      {at(2024, 1, 1, 0, 0, 60), std::nullopt},
      {at(2024, 13, 1), std::nullopt},
      {at(2024, 0, 1), std::nullopt},
      {at(2024, 4, 31), std::nullopt},
      {at(2024, 4, 0), std::nullopt},
      {at(1900, 2, 29), std::nullopt},
      {at(2000, 2, 29), "2000-02-29 00:00:00"},
      {at(40000, 1, 1), std::nullopt},
      {at(2026, 12, 14, 9, 5, 7), "2026-12-14 09:05:07"},
  };
  for (const auto& c : cases) {
    // On failure the record is printed as JSON to show which case failed.
    EXPECT_EQ(c.value.as_string(), c.expected) << kx_json::to_text(c.value);
  }
}

// The fixed clock reads 09:05:07.999, and now keeps 07 seconds, so milliseconds are dropped rather
// than rounded.
TEST(DatetimeRecord, NowFromTheClock) {
  const auto clock = kx_app_lib::db::UtcClock::fixed(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h + 5min +
                                                     7s + 999ms);
  const auto now = Datetime::now(clock);
  EXPECT_EQ(now, (Datetime{"2026-03-01 09:05:07", 2026, 3, 1, 9, 5, 7}));
  EXPECT_EQ(kx_json::to_text(now),
            R"({"datetime":"2026-03-01 09:05:07","year":2026,"month":3,"day":1,"hour":9,"minute":5,"second":7})");
}

// An object needs every field, while an unknown "zone" is ignored. The array form is positional in
// field order. A bare integer and a duplicate key are both rejected.
TEST(DatetimeRecord, Reading) {
  EXPECT_EQ(kx_json::from_text<Datetime>(R"({"datetime":"","year":1,"month":2,"day":3,"hour":4,"minute":5})")
                .error()
                .message,
            "missing field `second`");
  EXPECT_TRUE(kx_json::from_text<Datetime>(
                  R"({"datetime":"","year":1,"month":2,"day":3,"hour":4,"minute":5,"second":6,"zone":"Z"})")
                  .has_value());
  EXPECT_EQ(kx_json::from_text<Datetime>(R"(["x",2024,2,29,1,2,3])"), (Datetime{"x", 2024, 2, 29, 1, 2, 3}));
  EXPECT_EQ(kx_json::from_text<Datetime>(R"(3)").error().message, "invalid type: integer `3`, expected struct Datetime");
  EXPECT_EQ(kx_json::from_text<Datetime>(
                R"({"datetime":"","year":1,"year":1,"month":2,"day":3,"hour":4,"minute":5,"second":6})")
                .error()
                .message,
            "duplicate field `year`");
}

// The date is passed to /usr/bin/sudo date -s as a single argument with a trailing Z, so it is
// read as UTC and the space inside it cannot split it.
TEST(HostClock, SetThroughSudoDateAsOneArgument) {
  StateHarness h(on_board());
  ASSERT_TRUE(h.state.update_system_time(at(2024, 2, 29, 23, 59, 59)).has_value());
  const auto commands = h.runner->commands();
  ASSERT_EQ(commands.size(), 1U);
  const auto& command = commands[0];
  EXPECT_EQ(command.program, "/usr/bin/sudo");
  EXPECT_EQ(command.args, (std::vector<std::string>{"date", "-s", "2024-02-29 23:59:59Z"}));
}

// Four separate harnesses: an invalid date, a non-zero exit, a program that fails to start, and
// off-board.
TEST(HostClock, RefusalsAndFailures) {
  {
    StateHarness h(on_board());
    // The date is validated before any command, and the invalid one fails as Generic "Invalid
    // datetime.".
    const auto invalid = h.state.update_system_time(at(2023, 2, 29));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(kx_app_lib::error::debug_string(invalid.error()), R"(Generic("Invalid datetime."))");
    EXPECT_TRUE(h.runner->commands().empty());
  }
  {
    StateHarness h(on_board());
    // Queues stdout, exit status and stderr for the next command. A non-zero exit becomes a
    // Generic error whose text includes "exit status 1".
    h.runner->push_output("", 1, "sudo: a password is required");
    const auto refused = h.state.update_system_time(at(2024, 1, 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().variant_name(), "Generic");
    EXPECT_NE(kx_app_lib::error::to_string(refused.error()).find("exit status 1"), std::string::npos);
  }
  {
    StateHarness h(on_board());
    // An error result makes the command fail to start, which surfaces as StdIO rather than
    // Generic.
    h.runner->push_result(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
    const auto not_started = h.state.update_system_time(at(2024, 1, 1));
    ASSERT_FALSE(not_started.has_value());
    EXPECT_EQ(not_started.error().variant_name(), "StdIO");
  }
  {
    // Off the board the update succeeds without validating the date or running anything.
    StateHarness h(on_board(false));
    EXPECT_TRUE(h.state.update_system_time(at(2023, 2, 29)).has_value());  // not even examined
    EXPECT_TRUE(h.runner->commands().empty());
  }
}

// The default interval is 43,200 s (12 h); a ping is due only once the elapsed time strictly
// exceeds it.
TEST(TimeSync, IntervalBoundaryToTheNanosecond) {
  StateHarness h;
  EXPECT_TRUE(h.state.should_ping_time_server());  // never synchronised
  ASSERT_TRUE(h.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  EXPECT_FALSE(h.state.should_ping_time_server());
  h.steady.advance(43'200s);
  EXPECT_FALSE(h.state.should_ping_time_server());  // exactly the interval: not yet
  h.steady.advance(1ns);
  EXPECT_TRUE(h.state.should_ping_time_server());
}

// After a recorded try, a ping is due again only once more than 300 s have passed, even inside the
// sync interval.
TEST(TimeSync, RetriesOnlyAfterTheRetryDelayWithinTheInterval) {
  StateHarness h;
  ASSERT_TRUE(h.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  h.state.record_time_sync_try();
  h.steady.advance(300s);
  EXPECT_FALSE(h.state.should_ping_time_server());
  h.steady.advance(1ns);
  EXPECT_TRUE(h.state.should_ping_time_server());
  // A success clears the recorded try.
  ASSERT_TRUE(h.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  // With the try cleared, 1000 s later is well within the 12 h interval and still not due.
  h.steady.advance(1000s);
  EXPECT_FALSE(h.state.should_ping_time_server());
}

// time_sync_interval_min is in minutes: 1 gives 60 s, which 61 s exceeds. UINT64_MAX minutes must
// not wrap to a short duration, so a century later a ping is still not due.
TEST(TimeSync, ConfiguredInterval) {
  auto settings = common::system::SystemSettings::defaults();
  settings.settings.app.emplace();
  settings.settings.app->time_sync_interval_min = 1;
  StateHarness h(settings);
  ASSERT_TRUE(h.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  h.steady.advance(61s);
  EXPECT_TRUE(h.state.should_ping_time_server());

  auto huge = common::system::SystemSettings::defaults();
  huge.settings.app.emplace();
  huge.settings.app->time_sync_interval_min = UINT64_MAX;
  StateHarness never(huge);
  ASSERT_TRUE(never.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  never.steady.advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_FALSE(never.state.should_ping_time_server());
}

// A failed clock change or an invalid date records no synchronisation and a ping stays due; only
// the successful third call clears it.
TEST(TimeSync, ARefusedClockChangeRecordsNoSynchronisation) {
  StateHarness h(on_board());
  h.runner->push_output("", 1);
  ASSERT_FALSE(h.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  EXPECT_TRUE(h.state.should_ping_time_server());
  ASSERT_FALSE(h.state.record_time_sync_update(at(2023, 2, 29)).has_value());
  EXPECT_TRUE(h.state.should_ping_time_server());
  ASSERT_TRUE(h.state.record_time_sync_update(at(2024, 1, 1)).has_value());
  EXPECT_FALSE(h.state.should_ping_time_server());
}

// Off the board the network calls return empty results, and connect reports success without
// running a command.
TEST(HostNetwork, NothingRunsOffTheBoard) {
  StateHarness h(on_board(false));
  EXPECT_EQ(h.state.get_network_interface_data(), kx_util::network::AdapterMap{});
  EXPECT_TRUE(h.state.get_available_wifi_networks().empty());
  EXPECT_TRUE(h.state.connect_to_wifi_network("lab", "secret pass").has_value());
  EXPECT_TRUE(h.runner->commands().empty());
}

// On the board a wifi scan is a single command naming the interface wlan1.
TEST(HostNetwork, OnTheBoardThroughTheHostTools) {
  StateHarness h(on_board());
  (void)h.state.get_available_wifi_networks();
  const auto commands = h.runner->commands();
  ASSERT_EQ(commands.size(), 1U);
  const auto& scan = commands[0].args;
  EXPECT_NE(std::find(scan.begin(), scan.end(), "wlan1"), scan.end());

  // The pass phrase never appears in an argument.
  (void)h.state.connect_to_wifi_network("lab", "secret pass");
  // Checks every recorded command, the scan included, so the pass phrase is passed some way other
  // than the command line.
  for (const auto& command : h.runner->commands()) {
    for (const auto& arg : command.args) EXPECT_EQ(arg.find("secret pass"), std::string::npos) << arg;
  }
  // A network name containing a newline is refused as Generic.
  const auto refused = h.state.connect_to_wifi_network("lab\n", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().variant_name(), "Generic");

  // A fresh harness whose next command fails to start. For the adapter query this becomes Generic,
  // unlike the StdIO error of the clock change.
  StateHarness failing(on_board());
  failing.runner->push_result(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  const auto adapters = failing.state.get_network_interface_data();
  ASSERT_FALSE(adapters.has_value());
  EXPECT_EQ(adapters.error().variant_name(), "Generic");
}

}  // namespace
}  // namespace host_time_test
