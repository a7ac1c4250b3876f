// The background worker: the recordable moves and trims, clears, the start-up database step and
// Shutdown, on a manual clock.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/bg/recordables.h"
#include "kx-bg/src/bg/worker.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/tests/support.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace bg_worker_test {
namespace {

using namespace std::chrono_literals;
using common::types::user::UserId;
using kx_app_lib::state::recordable::Entry;
using kx_bg::log::Capture;
using kx_bg::testing::settle;
using kx_bg::testing::start;
using kx_events::events::GlobalEvent;
using nlohmann::json;

// Every state in this file is built here from the given settings; the 4096 is passed unchanged in
// each test.
kx_app_lib::state::AppState state_with(common::system::SystemSettings settings) {
  return kx_app_lib::state::AppState::with_settings(std::move(settings), 4096);
}

// Indexes device, then parameter name, then time in the user's stored device parameters, writing
// through the setup's write guard; a second value at the same device, name and time replaces the
// first.
void store_device_value(const kx_app_lib::state::AppState& state, UserId user, std::uint8_t device, std::string name,
                        std::int64_t time, json value) {
  (*state.setup(user).stored_device_params().write())[device][name][time] = std::move(value);
}

void store_user_value(const kx_app_lib::state::AppState& state, UserId user, std::string name, std::int64_t time,
                      json value) {
  (*state.setup(user).stored_user_params().write())[name][time] = std::move(value);
}

// Both readers return copies of a user's recordable buffers in their kept order, so the assertions
// compare whole sequences of Entry rows.
std::vector<Entry> device_rows(const kx_app_lib::state::AppState& state, UserId user) {
  return state.user_recordables(user).device()->entries();
}
std::vector<Entry> user_rows(const kx_app_lib::state::AppState& state, UserId user) {
  return state.user_recordables(user).user()->entries();
}

// Gives the user `rows` device rows (device 1, name g0) and as many user rows (name p), timed 0 to
// rows-1, so the oldest row has t = 0; both lists go in through one insert.
void fill(const kx_app_lib::state::AppState& state, UserId user, std::size_t rows) {
  std::vector<Entry> device;
  std::vector<Entry> params;
  for (std::size_t i = 0; i < rows; ++i) {
    device.push_back({1, "g0", static_cast<std::int64_t>(i), json(i)});
    params.push_back({std::nullopt, "p", static_cast<std::int64_t>(i), json(i)});
  }
  state.user_recordables(user).insert(std::move(device), std::move(params));
}

TEST(MoveStoredValues, MovesInTimeOrderAndEmptiesTheStoredLists) {
  auto state = state_with(common::system::SystemSettings::defaults());
  const auto user = UserId::user(1);
  // Times 30, 10, 20 are stored out of order so the move must put them in time order rather than
  // insertion order.
  store_device_value(state, user, 5, "g0", 30, 3);
  store_device_value(state, user, 5, "g0", 10, 1);
  store_device_value(state, user, 5, "g0", 20, 2);
  store_user_value(state, user, "speed", 7, "fast");
  // User 2 gets state but no stored values; the check on buffers below shows the move still makes
  // recordable buffers for it.
  state.setup(UserId::user(2));  // a user with nothing stored

  kx_bg::bg::move_stored_values(state);
  EXPECT_EQ(device_rows(state, user), (std::vector<Entry>{{5, "g0", 10, 1}, {5, "g0", 20, 2}, {5, "g0", 30, 3}}));
  EXPECT_EQ(user_rows(state, user), (std::vector<Entry>{{std::nullopt, "speed", 7, "fast"}}));
  // After the move the device id and name keys stay while each time list is empty, so later stores
  // go into the same slots.
  const auto stored = *state.setup(user).stored_device_params().write();
  ASSERT_EQ(stored.count(5), 1u) << "device ids and names stay";
  EXPECT_TRUE(stored.at(5).at("g0").empty());
  EXPECT_TRUE(state.setup(user).stored_user_params().write()->at("speed").empty());
  const auto buffers = state.recordables();
  EXPECT_EQ(buffers.count(UserId::user(2)), 1u) << "buffers made for a user with nothing stored";

  // A second move finds only empty lists, so the row counts stay at 3 and 1: values are moved
  // once, not copied again.
  kx_bg::bg::move_stored_values(state);
  EXPECT_EQ(device_rows(state, user).size(), 3u) << "nothing new, nothing added";
  EXPECT_EQ(user_rows(state, user).size(), 1u);
}

TEST(TrimRecordables, DropsTheOldestRowsBeyondEachLimit) {
  auto settings = common::system::SystemSettings::defaults();
  settings.settings.app.emplace();
  settings.settings.app->lab_recordable_limit = 3;
  settings.settings.app->sim_recordable_limit = 2;
  struct Case {
    const char* name;
    std::size_t lab_rows;
    std::size_t sim_rows;
    std::size_t lab_dropped;
    std::size_t sim_dropped;
  };
  // Each row count goes to both the device and the user list of a user, so one row over a limit
  // drops two rows per user: lab 4 over 3 drops 1+1, sim 3 over 2 drops 1+1.
  const std::vector<Case> cases{
      {"exactly the limits", 3, 2, 0, 0},
      {"one row more in each list", 4, 3, 2, 2},
      {"empty", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto state = state_with(settings);
    // The lab limit applies to the lab user and the sim limit to user 4, as the two counters
    // report.
    fill(state, UserId::lab(), c.lab_rows);
    fill(state, UserId::user(4), c.sim_rows);
    const auto trimmed = kx_bg::bg::trim_recordables(state);
    EXPECT_EQ(trimmed.lab, c.lab_dropped) << c.name;
    EXPECT_EQ(trimmed.sim, c.sim_dropped) << c.name;
    const auto lab = device_rows(state, UserId::lab());
    EXPECT_EQ(lab.size(), std::min<std::size_t>(c.lab_rows, 3)) << c.name;
    if (c.lab_rows > 3) {
      // fill timed rows from 0, so after dropping the oldest the first lab row is t = 1.
      EXPECT_EQ(lab.front().t, 1) << c.name << ": the oldest row went";
    }
    EXPECT_EQ(user_rows(state, UserId::user(4)).size(), std::min<std::size_t>(c.sim_rows, 2)) << c.name;
  }
}

// Harness that runs BgWorker on its own io_context with a manual clock, so time only passes when a
// test advances it.
struct Worker {
  explicit Worker(common::system::SystemSettings settings) : state(state_with(std::move(settings))) {}

  void run() {
    // start keeps the coroutine's result in outcome; settle then runs the context so the worker's
    // immediate first pass has happened before any check.
    outcome = start(io, kx_bg::bg::BgWorker::run({state, state.channels(), clock}));
    settle(io);
  }
  // The event goes on the state's channels, the same ones handed to the worker in run, and the
  // context is settled so the worker has handled it before the test looks.
  void send(GlobalEvent event) {
    ASSERT_TRUE(bus.send(std::move(event)));
    settle(io);
  }

  kx_app_lib::state::AppState state;
  kx_events::events::GlobalChannels bus = state.channels();
  boost::asio::io_context io;
  // Goes before the context its sleeps run on.
  std::shared_ptr<kx_bg::runtime::ManualClock> clock = std::make_shared<kx_bg::runtime::ManualClock>();
  // Set by run; done turns true only when the worker's coroutine returns, which here is after
  // Shutdown.
  std::shared_ptr<kx_bg::testing::Outcome<bool>> outcome;
};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(BgWorker, RunsEveryBranchAtOnceThenOnItsTicksAndEndsOnShutdown) {
  Capture capture;
  kx_db::testing::TempDir root;
  const auto settings = kx_db::testing::settings_at(root.path());
  // The database is created before the worker starts so its start-up step finds it and logs the
  // two db lines checked below.
  ASSERT_TRUE(kx_db::maybe_create_database(settings));
  Worker worker(settings);
  const auto user = UserId::user(1);
  store_device_value(worker.state, user, 2, "g0", 1, 1);
  worker.run();

  const auto bg = capture.texts("kx_bg::bg");
  EXPECT_EQ(bg.front(), "BgWorker worker starting...");
  // Nothing was filled, so the start-up trim reports zero for both lists.
  EXPECT_TRUE(contains(bg, "Deleted 0 lab recordables and 0 sim recordables."));
  EXPECT_EQ(device_rows(worker.state, user).size(), 1u) << "the first move is due at once";
  const auto db = capture.texts("kx_app_lib::db");
  // Exactly these two lines, in this order, come from the start-up database step.
  EXPECT_EQ(db, (std::vector<std::string>{"Found or created reserved users", "Deleted 0 recordables"}));

  store_device_value(worker.state, user, 2, "g0", 2, 2);
  // At 1999 ms the second value stays stored; the extra 1 ms makes 2000 ms and the next periodic
  // move takes it, giving two rows.
  worker.clock->advance(1999ms);
  settle(worker.io);
  EXPECT_EQ(device_rows(worker.state, user).size(), 1u);
  worker.clock->advance(1ms);
  settle(worker.io);
  EXPECT_EQ(device_rows(worker.state, user).size(), 2u);

  // A clear for a user without state makes it first.
  worker.send(GlobalEvent::ClearUserRecordables{{UserId::user(9), true, std::nullopt}});
  // The clear created state for user 9, which had none before.
  EXPECT_EQ(worker.state.user().count(UserId::user(9)), 1u);
  EXPECT_TRUE(contains(capture.texts("kx_bg::bg"), "Deleted 0 user recordables for user_id: User(9)"));
  // User 1 has the rows at t = 1 and t = 2, hence the two deletions reported.
  worker.send(GlobalEvent::ClearDeviceRecordables{{user, {std::nullopt, true}}});
  EXPECT_TRUE(device_rows(worker.state, user).empty());
  EXPECT_TRUE(contains(capture.texts("kx_bg::bg"), "Deleted 2 device recordables for user_id: User(1)"));

  // Until Shutdown the worker keeps running; its last log line is the shutting-down one.
  EXPECT_FALSE(worker.outcome->done);
  worker.send(GlobalEvent::Shutdown{});
  EXPECT_TRUE(worker.outcome->done);
  EXPECT_EQ(capture.texts("kx_bg::bg").back(), "BgWorker worker shutting down...");
}

TEST(BgWorker, WithoutADatabaseEverythingElseGoesOn) {
  Capture capture;
  kx_db::testing::TempDir root;
  // The application folder is a file: no database can be opened under it.
  const auto file = root.path() / "not-a-folder";
  { std::ofstream(file) << "x"; }
  // Settings rooted at that file make the start-up database step fail, which the worker logs
  // before carrying on.
  Worker worker(kx_db::testing::settings_at(file));
  const auto user = UserId::user(1);
  store_user_value(worker.state, user, "p", 1, 1);
  worker.run();
  const auto bg = capture.texts("kx_bg::bg");
  EXPECT_TRUE(std::any_of(bg.begin(), bg.end(),
                          [](const std::string& t) { return t.starts_with("Unable to connect to database! "); }));
  // The move still runs without a database, so the stored user value became a row.
  EXPECT_EQ(user_rows(worker.state, user).size(), 1u);
  worker.send(GlobalEvent::Shutdown{});
  // Shutdown ends the worker in this case too.
  EXPECT_TRUE(worker.outcome->done);
}

}  // namespace
}  // namespace bg_worker_test
