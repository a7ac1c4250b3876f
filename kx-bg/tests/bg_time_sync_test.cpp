// Time-server synchronisation against loopback time servers that answer, stall or send garbage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/bg/time_sync.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/support.h"
#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace bg_time_sync_test {
namespace {

using namespace std::chrono_literals;
using kx_app_lib::state::app::datetime::Datetime;
using kx_bg::log::Capture;
using kx_bg::testing::settle;
using kx_bg::testing::start;

// A well-formed answer whose fields agree with its datetime text; other tests append to it for
// trailing text, white space or an oversized answer.
const std::string kGood =
    R"({"datetime":"2026-12-14 15:00:00","year":2026,"month":12,"day":14,"hour":15,"minute":0,"second":0})";

// Accepts one connection at a time and answers each with `answer` (then closes), or holds it
// open without a word when `stall`.
class TimeServer {
 public:
  TimeServer(std::string answer, bool stall = false) : answer_(std::move(answer)), stall_(stall) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port is left 0, so the kernel picks a free port, read back by getsockname below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // One connection at a time; when stalling, descriptors are kept in held_, so the client sees
    // neither an answer nor a close.
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts down the listening socket, which ends the thread.
        if (client < 0) return;
        if (stall_) {
          held_.push_back(client);
          continue;
        }
        std::size_t sent = 0;
        while (sent < answer_.size()) {
          // MSG_NOSIGNAL keeps a client that hung up early from raising SIGPIPE in the test; the
          // loop covers partial sends of the 70 KiB answer.
          const auto n = ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(client);
      }
    });
  }
  // shutdown wakes the blocked accept first, then join; held_ is closed only once the thread is
  // gone, as the thread pushes into it without a lock.
  ~TimeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (const int client : held_) ::close(client);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  bool stall_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

// Runs one ping to completion on a fresh io_context; run returns when no work is left, so the
// outcome holds a value by then.
std::expected<Datetime, std::string> ping(const std::string& address) {
  boost::asio::io_context io;
  auto outcome = start(io, kx_bg::bg::ping_time_server(address));
  io.run();
  return *outcome->value;
}

TEST(PingTimeServer, Answers) {
  EXPECT_EQ(ping(TimeServer(kGood).address()), (Datetime{"2026-12-14 15:00:00", 2026, 12, 14, 15, 0, 0}));
  // Trailing white space is accepted below, so "too long", padded with spaces alone, is refused
  // for its size, not its text.
  const std::vector<std::pair<const char*, std::string>> refused{
      {"missing key", R"({"datetime":"x","year":2026,"month":12,"day":14,"hour":15,"minute":0})"},
      {"trailing text", kGood + " x"},
      {"empty", ""},
      {"not JSON", "twelve o'clock"},
      {"too long", kGood + std::string(70 * 1024, ' ')},
  };
  for (const auto& [name, answer] : refused) {
    TimeServer server(answer);
    const auto result = ping(server.address());
    EXPECT_FALSE(result) << name;
  }
  EXPECT_EQ(ping(TimeServer(kGood + "  \n").address())->second, 0u) << "white space after the record";
  // An address with no port fails before any connection is tried.
  EXPECT_FALSE(ping("127.0.0.1")) << "no port";
}

// The limit runs on the manual clock: 50 real 10 ms steps leave the ping waiting, and only
// advancing by ping_time_limit ends it with the error.
TEST(PingTimeServer, ASilentServerTimesOutOnTheClock) {
  TimeServer server("", true);
  boost::asio::io_context io;
  auto clock = std::make_shared<kx_bg::runtime::ManualClock>();
  auto outcome = start(io, kx_bg::bg::ping_time_server(server.address(), *clock));
  for (int i = 0; i < 50 && !outcome->done; ++i) io.run_one_for(10ms);
  EXPECT_FALSE(outcome->done);
  clock->advance(kx_bg::bg::ping_time_limit);
  for (int i = 0; i < 1000 && !outcome->done; ++i) io.run_one_for(10ms);
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(*outcome->value);
  EXPECT_EQ(outcome->value->error(), "no answer within 10 s");
}

struct Synced {
  // rpi decides whether the host clock is set through the runner; a nullopt address leaves
  // time_sync_address unset.
  explicit Synced(std::optional<std::string> address, bool rpi = false) {
    auto settings = kx_db::testing::settings_at(root.path());
    settings.deployment.rpi = rpi;
    EXPECT_TRUE(kx_db::maybe_create_database(settings));
    harness.emplace(settings, 64);
    auto pool = harness->state.database();
    auto connection = pool->acquire();
    EXPECT_TRUE(kx_app_lib::db::app_settings::get_or_create_app_settings(**connection, "code"));
    if (address) {
      EXPECT_TRUE((*connection)->execute("UPDATE app_settings SET time_sync_address = ? WHERE id = 1", {*address}));
    }
  }

  // Each tick runs on its own io_context, up to 1000 steps of 10 ms.
  void tick() {
    boost::asio::io_context io;
    auto outcome = start(io, kx_bg::bg::time_sync_tick(harness->state, clock, nullptr));
    for (int i = 0; i < 1000 && !outcome->done; ++i) io.run_one_for(10ms);
    EXPECT_TRUE(outcome->done);
  }

  // Counts the system-wide rows of the sync event; -1 when the query fails.
  std::int64_t synced_rows() {
    auto pool = harness->state.database();
    auto connection = pool->acquire();
    auto count = kx_db::fetch_integer(**connection,
                                                   "SELECT COUNT(*) FROM log_event WHERE event = ? AND user_id IS NULL",
                                                   {std::string("system datetime synced from server")});
    return count ? *count : -1;
  }

  const kx_app_lib::state::app::TimeSyncRecord& record() { return harness->state.status().time_sync; }

  // root is declared first, so it is destroyed last, after the harness that uses its folder.
  kx_db::testing::TempDir root;
  std::optional<kx_app_lib::testing::StateHarness> harness;
  kx_bg::runtime::ManualClock clock;
};

TEST(TimeSyncTick, ASuccessRecordsAndLogsAndWaitsForTheInterval) {
  Capture capture;
  TimeServer server(kGood);
  Synced synced(server.address());
  synced.tick();
  EXPECT_TRUE(synced.record().last_success);
  // A success leaves last_try unset.
  EXPECT_FALSE(synced.record().last_try);
  EXPECT_EQ(synced.synced_rows(), 1);
  EXPECT_TRUE(synced.harness->runner->commands().empty()) << "rpi false: the clock is not touched";

  synced.tick();
  EXPECT_EQ(synced.synced_rows(), 1) << "not due again";
  // Due only strictly after the interval: 720 min after the success still skips, one second more
  // syncs again.
  synced.harness->steady.advance(720min);
  synced.tick();
  EXPECT_EQ(synced.synced_rows(), 1) << "exactly the interval is not more";
  synced.harness->steady.advance(1s);
  synced.tick();
  EXPECT_EQ(synced.synced_rows(), 2);
}

TEST(TimeSyncTick, AFailedPingRecordsATryAndIsRepeated) {
  Capture capture;
  TimeServer server("garbage");
  Synced synced(server.address());
  synced.tick();
  // Unlike a success, a failure is tried again on the very next tick, and each try logs its error.
  synced.tick();
  EXPECT_FALSE(synced.record().last_success);
  EXPECT_TRUE(synced.record().last_try);
  const auto texts = capture.texts("kx_bg::bg");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Error pinging time server: "); }),
            2);
  EXPECT_EQ(synced.synced_rows(), 0);
}

TEST(TimeSyncTick, AnImpossibleDateWithTheHostClockRecordsNothing) {
  Capture capture;
  TimeServer server(
      R"({"datetime":"x","year":2026,"month":13,"day":1,"hour":0,"minute":0,"second":0})");
  Synced synced(server.address(), true);
  synced.tick();
  EXPECT_FALSE(synced.record().last_success);
  EXPECT_FALSE(synced.record().last_try);
  EXPECT_TRUE(synced.harness->runner->commands().empty());
  const auto texts = capture.texts("kx_bg::bg");
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.starts_with("Error record_time_sync_update: ") && t.find("Invalid datetime.") != std::string::npos;
  }));
}

TEST(TimeSyncTick, TheHostClockIsSetThroughTheRunner) {
  TimeServer server(kGood);
  Synced synced(server.address(), true);
  synced.tick();
  ASSERT_EQ(synced.harness->runner->commands().size(), 1u);
  // One date command with the server's datetime, marked UTC by the Z suffix.
  EXPECT_EQ(synced.harness->runner->commands()[0].args,
            (std::vector<std::string>{"date", "-s", "2026-12-14 15:00:00Z"}));
  EXPECT_TRUE(synced.record().last_success);
}

TEST(TimeSyncTick, NoAddressEndsSilently) {
  Capture capture;
  Synced synced(std::nullopt);
  // With no address the tick records no try and writes no log line.
  synced.tick();
  EXPECT_FALSE(synced.record().last_try);
  EXPECT_TRUE(capture.texts("kx_bg::bg").empty());
}

}  // namespace
}  // namespace bg_time_sync_test
