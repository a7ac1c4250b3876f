// How many workers the service runs, and how often a session is woken for its pushes.

#include <sched.h>

#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "kx-ws/server/workers.h"
#include "kx-ws/session/inbox.h"
#include "kx-ws/tests/ws_test_support.h"

namespace kx_ws::testing::ws_workers_test {
namespace {

TEST(WsWorkers, TheCountIsTheOneAskedElseOnePerUsableCpuElseTwo) {
  struct Case {
    std::size_t asked;
    std::size_t usable;
    std::size_t workers;
  };
  const std::vector<Case> cases = {{0, 1, 1}, {0, 3, 3}, {0, 0, 2}, {5, 2, 5}, {1, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(server::worker_count(c.asked, c.usable), c.workers) << c.asked << " " << c.usable;
  }
}

// The CPUs of this thread's affinity mask, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

bool confine_to(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

TEST(WsWorkers, TheServiceRunsOneWorkerPerCpuItMayRunOn) {
  const auto original = allowed_cpus();
  ASSERT_FALSE(original.empty());
  std::vector<std::vector<int>> masks = {{original[0]}};
  if (original.size() >= 2) masks.push_back({original[0], original[1]});
  for (const auto& mask : masks) {
    SCOPED_TRACE(mask.size());
    // Threads started from here (the service's) inherit the mask, as a confined process's do.
    ASSERT_TRUE(confine_to(mask));
    EXPECT_EQ(server::usable_cpu_count(), mask.size());
    kx_db::testing::Database database;
    auto pool = kx_db::Pool::open(database.file());
    ASSERT_TRUE(pool);
    auto running = server::RunningService::start(
        kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 4096),
        server::ServiceConfig{"127.0.0.1", 0, 0, {}, test_key(), std::move(*pool), {}, {}, nullptr});
    ASSERT_TRUE(running);
    EXPECT_EQ((*running)->worker_count(), mask.size());
    (*running)->stop();
  }
  ASSERT_TRUE(confine_to(original));
}

TEST(WsWorkers, OneWakeCoversEveryPushOfferedBeforeTheSessionDrains) {
  boost::asio::io_context first;
  boost::asio::io_context second;
  int woken = 0;
  auto a = std::make_shared<session::Inbox>(first.get_executor(), [&] { ++woken; });
  auto b = std::make_shared<session::Inbox>(first.get_executor(), [&] { ++woken; });
  auto c = std::make_shared<session::Inbox>(second.get_executor(), [&] { ++woken; });
  const auto text = std::make_shared<const std::string>("push");

  // The first push owes a wake; the next ones ride on it until the session finds the inbox empty.
  EXPECT_TRUE(a->offer(text).wake);
  EXPECT_FALSE(a->offer(text).wake);
  EXPECT_TRUE(a->offer(text).accepted);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(a->take());
  EXPECT_FALSE(a->take());
  EXPECT_TRUE(a->offer(text).wake);

  // A full inbox refuses, and the session is woken to close.
  for (std::size_t i = 1; i < session::kInboxCapacity; ++i) EXPECT_FALSE(a->offer(text).wake);
  const auto refused = a->offer(text);
  EXPECT_FALSE(refused.accepted);
  EXPECT_TRUE(refused.wake);
  EXPECT_TRUE(a->overflowed());

  // Sessions of one worker are woken by one handler on it.
  session::wake_all({a, b, c});
  EXPECT_EQ(first.run(), 1U);
  EXPECT_EQ(second.run(), 1U);
  EXPECT_EQ(woken, 3);
}

}  // namespace
}  // namespace kx_ws::testing::ws_workers_test
