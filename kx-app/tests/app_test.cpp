// The process's own parts: job registration, the .env file, the stop handles, the manager loop
// and the relaunch routine.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kx-app/app/dotenv.h"
#include "kx-app/app/manager.h"
#include "kx-app/app/restart.h"
#include "kx-app/app/shutdown_handle.h"
#include "kx-app/jobs/jobs.h"
#include "kx-core/kx-app-lib/jobs/jobs.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using kx_events::events::GlobalEvent;

// With an empty argument, configure sets exactly one queue, "default", with four workers, and
// exactly two job runners.
TEST(JobRegistration, RegistersBothKindsOnTheDefaultQueueWithFourWorkers) {
  const auto config = app::jobs::configure({});
  EXPECT_EQ(config.queue_workers.size(), 1U);
  EXPECT_EQ(config.queue_workers.at("default"), 4U);
  ASSERT_EQ(config.runners.size(), 2U);
  EXPECT_TRUE(config.runners.contains("LogEventJob"));
  EXPECT_TRUE(config.runners.contains("SaveUserRecordablesJob"));
}

TEST(DotEnv, ReadsAssignmentsAndSkipsWhatIsNone) {
  // In order, the cases are: a comment line, a plain pair, "export" with spaces around "=" and a
  // trailing comment, a single-quoted value that keeps "#", and a double-quoted value with \n and
  // \" escapes. Then come a line with no "=", a name starting with a digit, an empty value and an
  // unterminated quote.
  const auto parsed = app::dotenv::parse(
      "# comment\n"
      "A=1\n"
      "export B = two words # note\n"
      "C='single # kept'\n"
      "D=\"line\\nbreak \\\"q\\\"\"\n"
      "not an assignment\n"
      "1BAD=x\n"
      "E=\n"
      "F=\"unterminated\n");
  // Only valid assignments survive, in file order. E keeps its empty value, while the line with
  // F's unterminated quote is dropped.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"A", "1"}, {"B", "two words"}, {"C", "single # kept"}, {"D", "line\nbreak \"q\""}, {"E", ""}};
  EXPECT_EQ(parsed, expected);
}

TEST(DotEnv, TheNearestFileUpwardSetsOnlyUnsetVariables) {
  kx_db::testing::TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  std::ofstream(dir.path() / ".env") << "KX_DOTENV_TEST_SET=from file\nKX_DOTENV_TEST_NEW=new\n";
  ::setenv("KX_DOTENV_TEST_SET", "from environment", 1);
  ::unsetenv("KX_DOTENV_TEST_NEW");
  // find climbs from a/b to the nearest .env above it, here two levels up.
  EXPECT_EQ(app::dotenv::find(dir.path() / "a" / "b"), dir.path() / ".env");
  app::dotenv::load(dir.path() / "a" / "b");
  // The variable already in the environment keeps its value; only the unset one is taken from the
  // file.
  EXPECT_STREQ(std::getenv("KX_DOTENV_TEST_SET"), "from environment");
  EXPECT_STREQ(std::getenv("KX_DOTENV_TEST_NEW"), "new");
}

TEST(ServerShutdownHandle, StopsTheRegisteredServerThroughAnyCopy) {
  app::ServerShutdownHandle handle;
  handle.shutdown();  // nothing registered: nothing happens
  int stops = 0;
  // The copy shares its registration with the original: a stop registered through the copy is seen
  // and called through handle.
  app::ServerShutdownHandle copy = handle;
  copy.register_stop([&] { ++stops; });
  EXPECT_TRUE(handle.registered());
  handle.shutdown();
  handle.shutdown();
  // Each shutdown call runs the stop again, so two calls give two stops.
  EXPECT_EQ(stops, 2);
}

// ---- the manager loop ----

struct Manager {
  // Members are built in declaration order, so state exists before bus and observer take its
  // channels. Both receive on the same channels, which lets observer see what the manager sends
  // through bus.
  Manager()
      : state(kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 64)),
        bus(state.channels()),
        observer(state.channels()) {}

  app::ManagerEnd run() {
    // No HAL, server or websocket thread is given, and the 1 ms timing keeps the loop's polling
    // fast.
    app::ManagerData data{std::nullopt, std::nullopt, std::nullopt, state, http, websocket};
    return app::run_manager(data, bus, interrupts, app::ManagerTimings{std::chrono::milliseconds(1)});
  }
  // The events the manager sent, as seen by another receiver.
  int shutdowns_seen() {
    // Drains observer without blocking and counts only Shutdown events, stopping when none is
    // left.
    int count = 0;
    while (auto event = observer.try_receive()) count += (*event)->is<GlobalEvent::Shutdown>() ? 1 : 0;
    return count;
  }

  app::Interrupts interrupts;
  kx_app_lib::state::AppState state;
  kx_events::events::GlobalChannels bus;
  kx_events::events::GlobalChannels observer;
  app::ServerShutdownHandle http;
  app::ServerShutdownHandle websocket;
};

TEST(ManagerLoop, ShutdownSentBeforeTheLoopRunsIsNotLost) {
  Manager manager;
  // Both events are queued before run starts, and the Estop ahead of the Shutdown must not make
  // the loop miss it.
  ASSERT_TRUE(manager.bus.send(GlobalEvent::Estop{}));
  ASSERT_TRUE(manager.bus.send(GlobalEvent::Shutdown{}));
  int stops = 0;
  manager.http.register_stop([&] { ++stops; });
  EXPECT_EQ(manager.run(), app::ManagerEnd::Exit);
  EXPECT_EQ(stops, 0) << "a plain shutdown leaves the servers to the process's end";
}

TEST(ManagerLoop, RestartStopsBothServersAndWaitsForTheThreads) {
  Manager manager;
  std::vector<std::string> stopped;
  manager.http.register_stop([&] { stopped.emplace_back("http"); });
  manager.websocket.register_stop([&] { stopped.emplace_back("ws"); });
  ASSERT_TRUE(manager.bus.send(GlobalEvent::Restart{}));
  EXPECT_EQ(manager.run(), app::ManagerEnd::Relaunch);
  // Restart stops http first and then ws, and sends exactly one Shutdown to the other receivers.
  EXPECT_EQ(stopped, (std::vector<std::string>{"http", "ws"}));
  EXPECT_EQ(manager.shutdowns_seen(), 1);
}

TEST(ManagerLoop, InterruptAndTerminateEndTheLoopWithAShutdown) {
  // Uses a fresh Manager for each signal. Each round raises only after that Manager's Interrupts
  // exists, then checks for an Exit and one Shutdown.
  for (int signal : {SIGINT, SIGTERM}) {
    Manager manager;
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(manager.run(), app::ManagerEnd::Exit);
    EXPECT_EQ(manager.shutdowns_seen(), 1);
  }
}

// wait joins threads that have finished and lets go of ones still running, leaving all three slots
// empty either way.
TEST(ManagerData, WaitsForFinishedThreadsAndReleasesRunningOnes) {
  Manager manager;
  std::atomic<bool> release{false};
  app::ServiceThread finished;
  // done is captured by value as a shared flag, so the thread can still reach it after the
  // ServiceThread is moved.
  finished.thread = std::thread([done = finished.done] { done->store(true); });
  app::ServiceThread stuck;
  stuck.thread = std::thread([&release, done = stuck.done] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done->store(true);
  });
  // The flag is kept before stuck is moved into data, so it can still be read afterwards.
  auto stuck_done = stuck.done;
  app::ManagerData data{std::move(finished), std::move(stuck), std::nullopt, manager.state, manager.http,
                        manager.websocket};
  data.wait();
  EXPECT_FALSE(data.hal || data.server || data.ws);
  EXPECT_FALSE(stuck_done->load());
  // The stuck thread reads release by reference, so the test waits for it to finish before release
  // leaves scope.
  release = true;
  while (!stuck_done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(RestartDeathTest, AnExecutableThatCannotStartEndsWithStatusOne) {
  // restart on a path that cannot be executed must print the failure to stderr and end the process
  // with status 1.
  EXPECT_EXIT(app::restart("/nonexistent/app", kx_app_lib::launch::RelaunchArg::None), ::testing::ExitedWithCode(1),
              "Failed to restart application: ");
}

}  // namespace
}  // namespace app_test
