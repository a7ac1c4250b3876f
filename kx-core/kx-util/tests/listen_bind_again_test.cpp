/*
 * Tests log_failure and bind_again. For log_failure, every call must be counted. The first failure
 * must be logged as an error, and a warning must follow only once a minute has passed since the
 * last line. bind_again is driven with a fake attempt, pause and clock, so its attempts, pauses,
 * reminders and final outcome can be counted without waiting.
 */
#include "kx-core/kx-util/listen/bind_again.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "kx-core/kx-util/tests/log_lines.h"

namespace kx_util::listen::listen_bind_again_test {
namespace {

using namespace std::chrono_literals;

using Lines = kx_util::testing::LogLines;

// A recipe's TCP listener; its logger name, label and address appear in every expected line.
const Listener kRecipeSocket{"kx_bg::tcp::server", "TCP Socket", "127.0.0.1:59000"};
const std::error_code kInUse(EADDRINUSE, std::system_category());

// Fresh failures for `listener`: default timing, a count of 0 and an empty last field.
BindFailures failures_of(const Listener& listener) { return BindFailures{listener, BindTiming{}, 0, std::nullopt}; }

TEST(BindAgainLog, TheFirstFailureThenAReminderAMinuteApartAtMost) {
  Lines lines;
  auto failures = failures_of(kRecipeSocket);
  const Instant start{std::chrono::hours(1)};
  struct Case {
    std::chrono::milliseconds at;
    bool logged;
  };
  const std::vector<Case> cases = {
      {0ms, true},        // the first failure
      {1'000ms, false},   // a second later
      {59'999ms, false},  // just short of a minute after the first line
      {60'000ms, true},   // a minute after it: the reminder
      {61'000ms, false},
      {125'000ms, true},  // a minute after the reminder, whenever the attempt comes
      {184'000ms, false},
  };
  // The offset in milliseconds labels any failing expectation.
  for (const auto& c : cases) EXPECT_EQ(log_failure(failures, kInUse, start + c.at), c.logged) << c.at.count();
  // Every call is counted, logged or not: seven in all.
  EXPECT_EQ(failures.count, cases.size());

  const auto written = lines.all();
  ASSERT_EQ(written.size(), 3U);
  EXPECT_EQ(written[0].level, spdlog::level::err);
  EXPECT_EQ(written[0].logger, "kx_bg::tcp::server");
  EXPECT_EQ(written[0].text,
            "TCP Socket cannot listen on 127.0.0.1:59000: Address already in use; trying again every 1000 ms");
  EXPECT_EQ(written[1].level, spdlog::level::warn);
  // The reminder at 60 000 ms is the fourth call, so it reports 4 attempts. The one at 125 000 ms
  // is the sixth.
  EXPECT_EQ(written[1].text, "TCP Socket still cannot listen on 127.0.0.1:59000 after 4 attempts: Address already in use");
  EXPECT_EQ(written[2].text, "TCP Socket still cannot listen on 127.0.0.1:59000 after 6 attempts: Address already in use");
}

// Drives `bind_again` on a loop of its own with a clock that moves only by the pauses.
struct Retry {
  boost::asio::io_context io;
  Instant now{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> pauses;
  std::size_t attempts = 0;
  std::size_t fail_first = 0;      // attempts that fail before one binds
  std::size_t stop_after = 1'000'000;  // pauses before the service stops

  // Runs bind_again to its end on the private loop. The outcome stays empty if the coroutine ended
  // with an exception; otherwise it holds whether a bind succeeded.
  std::optional<bool> run(BindFailures failures) {
    std::optional<bool> outcome;
    Attempt attempt = [this]() -> boost::asio::awaitable<std::expected<void, std::error_code>> {
      // The first fail_first calls report EADDRINUSE and the next one succeeds. `attempts` counts
      // every call.
      if (attempts++ < fail_first) co_return std::unexpected(kInUse);
      co_return std::expected<void, std::error_code>{};
    };
    Pause pause = [this](std::chrono::milliseconds duration) -> boost::asio::awaitable<bool> {
      // Once stop_after pauses have been taken, the next pause answers false, the signal that the
      // service stops. Until then each pause is recorded and moves the fake clock forward by its
      // length.
      if (pauses.size() == stop_after) co_return false;
      pauses.push_back(duration);
      now += duration;
      co_return true;
    };
    boost::asio::co_spawn(io, bind_again(std::move(failures), attempt, pause, [this] { return now; }),
                          [&outcome](std::exception_ptr failed, bool bound) {
                            if (!failed) outcome = bound;
                          });
    io.run();
    return outcome;
  }
};

TEST(BindAgain, PausesBeforeEachAttemptUntilOneBindsAndSaysSoOnce) {
  Lines lines;
  Retry retry;
  // With the caller's failure at 0 s and one attempt per second, attempt k fails at k s as failure
  // k+1. So the reminders fall at 60 s (61 attempts) and 120 s (121 attempts), and attempt 151
  // binds.
  retry.fail_first = 150;  // two and a half minutes of a held port
  auto failures = failures_of(kRecipeSocket);
  log_failure(failures, kInUse, retry.now);  // the caller's own first attempt

  EXPECT_EQ(retry.run(std::move(failures)), true);
  // 150 failures plus the attempt that binds, each preceded by a pause, so there are as many
  // pauses as attempts.
  EXPECT_EQ(retry.attempts, 151U);
  ASSERT_EQ(retry.pauses.size(), 151U);
  for (const auto pause : retry.pauses) EXPECT_EQ(pause, 1'000ms);

  std::vector<std::string> texts;
  for (const auto& line : lines.all()) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "TCP Socket cannot listen on 127.0.0.1:59000: Address already in use; trying again every 1000 ms",
                       "TCP Socket still cannot listen on 127.0.0.1:59000 after 61 attempts: Address already in use",
                       "TCP Socket still cannot listen on 127.0.0.1:59000 after 121 attempts: Address already in use",
                       "TCP Socket listening on: 127.0.0.1:59000",
                   }));
}

TEST(BindAgain, EndsWithoutAnotherAttemptOnceThePauseSaysStop) {
  Lines lines;
  Retry retry;
  retry.fail_first = 1'000'000;  // an address that never binds
  // Three pauses and attempts go through. The fourth pause answers false, so the run ends without
  // a fourth attempt.
  retry.stop_after = 3;
  auto failures = failures_of(Listener{"kx_ws::server", "WebSocket server", "192.0.2.1:8080"});
  // Each pause must receive exactly this interval.
  failures.timing.interval = 5ms;
  log_failure(failures, kInUse, retry.now);

  EXPECT_EQ(retry.run(std::move(failures)), false);
  EXPECT_EQ(retry.attempts, 3U);
  EXPECT_EQ(retry.pauses, (std::vector<std::chrono::milliseconds>{5ms, 5ms, 5ms}));
  EXPECT_EQ(lines.all().size(), 1U);  // the first failure alone: neither a reminder nor a success
}

}  // namespace
}  // namespace kx_util::listen::listen_bind_again_test
