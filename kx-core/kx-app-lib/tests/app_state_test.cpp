/*
 * Tests the shared application state: which device kinds the start-up state registers, and how
 * per-user entries are created once and shared between clones and snapshots. It also covers how
 * session timestamps follow the harness clock, the key order and text of the live payload,
 * one-time download records, and the status JSON around build info and a failed update extraction.
 * Each test builds its own StateHarness and works through h.state, reading expected stamps from
 * h.utc after advancing it.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace app_state_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::state::AppState;
using kx_app_lib::testing::StateHarness;
using kx_app_lib::web::users::DownloadUsersModelsRequestQuery;
using namespace std::chrono_literals;

// The 13 listed kinds are each checked for presence, and the size check at the end shows nothing
// beyond them is registered; adding a kind means changing both the list and the count.
TEST(AppStateDeviceKinds, TheStateThatStartUpMakesHasEveryKindRegistered) {
  // AppState::create, which the process's start-up calls, makes its state through with_settings.
  const auto state = kx_app_lib::state::AppState::with_settings(common::system::SystemSettings::defaults(), 16);
  // The names are copied into a vector so std::find can search them and size() can count them.
  const auto names = state.device_kinds().names();
  const std::vector<std::string> registered(names.begin(), names.end());
  for (const char* kind : {"ph_probe", "balance", "optical_density", "pressure_transducer", "peristaltic_pump",
                           "syringe_pump", "test_device", "pinch_valve", "virtual_device", "mass_flow_meter",
                           "temperature_probe", "solenoid_valve", "unknown"}) {
    EXPECT_NE(std::find(registered.begin(), registered.end(), kind), registered.end()) << kind;
  }
  EXPECT_EQ(registered.size(), 13u);
}

// Eight threads race to make the same user's first entry, each writing a distinct key "0" to "7";
// one user entry holding all eight keys shows no thread's entry replaced another's.
TEST(AppStateUsers, ConcurrentFirstRequestsForOneUserMakeOneEntryAndLoseNothing) {
  StateHarness h;
  const auto user = UserId::user(7);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop variable changes before the threads run; h and user
    // are captured by reference and outlive the threads, which are all joined below.
    threads.emplace_back([&, i] {
      // Each thread's first touch may be the one that creates the entry; what it adds must stay.
      h.state.get_stored_user_params(user).write()->emplace(std::to_string(i), kx_param::TimeSeries{{i, i}});
    });
  }
  // Every thread must finish before the counts are read, or the checks could run ahead of late
  // writers.
  for (auto& t : threads) t.join();
  EXPECT_EQ(h.state.user().size(), 1U);
  EXPECT_EQ(h.state.get_stored_user_params(user).read()->size(), static_cast<std::size_t>(kThreads));
}

// Handles taken before a repeated create compare equal to those taken after, so create_user_state
// and create_recordable_state leave an existing entry in place.
TEST(AppStateUsers, CreateNeverReplacesAnExistingEntry) {
  StateHarness h;
  const auto user = UserId::user(1);
  const auto setup = h.state.setup(user);
  h.state.create_user_state(user);
  EXPECT_EQ(h.state.setup(user), setup);
  h.state.create_recordable_state(user);
  const auto buffers = h.state.user_recordables(user);
  h.state.create_recordable_state(user);
  EXPECT_EQ(h.state.user_recordables(user), buffers);
}

// user() returns a snapshot: its membership is fixed when taken, yet its entries reach the same
// session records as the live state.
TEST(AppStateUsers, SnapshotsShareHandlesButNotLaterMembership) {
  StateHarness h;
  h.state.create_user_state(UserId::lab());
  const auto before = h.state.user();
  h.state.create_user_state(UserId::user(3));
  // The snapshot was taken with only the lab user, so the later user 3 is absent from it but
  // present in the live state.
  EXPECT_EQ(before.size(), 1U);
  EXPECT_FALSE(before.contains(UserId::user(3)));
  EXPECT_EQ(h.state.user().size(), 2U);
  // The snapshot's entry reaches the live session record.
  h.state.timestamp_session(UserId::lab(), 42);
  // The stamp 42 set through the live state is read back through the older snapshot's entry.
  EXPECT_EQ(before.at(UserId::lab()).session.session_timestamp(), 42);
  // Looking through a snapshot creates nothing.
  EXPECT_FALSE(h.state.user().contains(UserId::user(9)));
  EXPECT_TRUE(h.state.recordables().empty());
}

// Copying AppState copies a handle: a user created through the copy shows up through the original,
// and the two compare equal.
TEST(AppStateUsers, ClonedHandlesShareOneState) {
  StateHarness h;
  AppState copy = h.state;
  copy.create_user_state(UserId::user(5));
  EXPECT_TRUE(h.state.user().contains(UserId::user(5)));
  EXPECT_EQ(copy, h.state);
}

TEST(AppStateSession, TimestampsAndTheirStamps) {
  StateHarness h;
  const auto user = UserId::user(2);
  // Asking an unknown user's timestamp returns nullopt but creates that user's state, as the next
  // check shows.
  EXPECT_EQ(h.state.get_session_timestamp(user), std::nullopt);
  EXPECT_TRUE(h.state.user().contains(user));  // the read created the state

  h.state.timestamp_session(user);
  // Milliseconds since the epoch, the unit get_session_timestamp returns.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(h.utc.now().time_since_epoch()).count();
  EXPECT_EQ(h.state.get_session_timestamp(user), now_ms);

  struct Case {
    const char* name;
    std::function<void(const AppState&, UserId)> op;
  };
  // Each of these operations stamps the session even though id 99 names no connection or
  // container.
  const std::vector<Case> stamping{
      {"clear_setup", [](const AppState& s, UserId u) { s.clear_setup(u); }},
      {"delete_connection", [](const AppState& s, UserId u) { s.delete_connection(u, 99); }},
      {"delete_container", [](const AppState& s, UserId u) { s.delete_container(u, 99); }},
  };
  for (const auto& c : stamping) {
    // Advancing 5 ms before each operation makes every expected stamp differ from the one before,
    // so an operation that left the old stamp would fail here.
    h.utc.advance(5ms);
    c.op(h.state, user);
    const auto expected =
        std::chrono::duration_cast<std::chrono::milliseconds>(h.utc.now().time_since_epoch()).count();
    EXPECT_EQ(h.state.get_session_timestamp(user), expected) << c.name;
  }
}

// A new user's live payload holds five keys in this fixed order, empty device and parameter
// objects, and a null timestamp until one is set.
TEST(AppStateSession, LivePayloadOfAFreshUser) {
  StateHarness h;
  const auto user = UserId::user(4);
  auto text = h.state.user_state(user).to_live_stream();
  ASSERT_TRUE(text.has_value());
  // ordered_json keeps the keys in text order, so the order itself can be compared.
  const auto live = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : live.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"devices", "recipe", "user_params", "pid", "session_timestamp"}));
  EXPECT_EQ(live["devices"], nlohmann::ordered_json::object());
  EXPECT_EQ(live["user_params"], nlohmann::ordered_json::object());
  EXPECT_TRUE(live["session_timestamp"].is_null());
  EXPECT_EQ(live["recipe"], nlohmann::ordered_json(h.state.setup(user).recipe().to_live()));

  h.state.timestamp_session(user, 1234);
  EXPECT_EQ(nlohmann::json::parse(*h.state.user_state(user).to_live_stream())["session_timestamp"], 1234);
}

// The live text is written part by part; it must stay the text of the one ordered document it
// stands for, whatever the setup holds.
TEST(AppStateSession, LivePayloadIsTheCompactTextOfItsDocument) {
  StateHarness h;
  const auto user = UserId::user(5);
  const auto setup = h.state.setup(user);
  // Two balances are added so the device object holds more than one device of one kind.
  for (const auto* kind : {"balance", "peristaltic_pump", "balance", "ph_probe"}) {
    ASSERT_TRUE(setup.add_sim_device(kind, user, true).has_value()) << kind;
  }
  // One parameter comes from Param::make and one is built field by field with a float value.
  setup.user_params().create_or_update_user_params(
      {kx_param::Param::make("a", 1), kx_param::Param{"x", "float", 1.5, std::nullopt}});
  // Builds the expected document key by key in the payload's order and prints it with
  // compact_text; it is called anew in every pass so it sees the current stamp.
  const auto reference = [&] {
    const auto user_state = h.state.user_state(user);
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["devices"] = user_state.setup.devices().to_live();
    document["recipe"] = user_state.setup.recipe().to_live();
    document["user_params"] = user_state.setup.user_params().to_live();
    document["pid"] = *user_state.setup.pid().to_live();
    const auto stamp = user_state.session.session_timestamp();
    document["session_timestamp"] = stamp ? nlohmann::ordered_json(*stamp) : nlohmann::ordered_json();
    return kx_json::compact_text(document);
  };
  // Three passes: no stamp (null), a negative stamp and a 13-digit millisecond stamp, covering
  // null, sign and large integers in the text.
  for (const std::optional<std::int64_t> stamp : {std::optional<std::int64_t>(), std::optional<std::int64_t>(-17),
                                                   std::optional<std::int64_t>(1'700'000'000'123)}) {
    // The first pass sets nothing, so the timestamp is still unset there.
    if (stamp) h.state.timestamp_session(user, *stamp);
    const auto text = h.state.user_state(user).to_live_stream();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, reference());
  }
}

// A session record read for a new user has all three optional fields empty.
TEST(AppStateSession, FreshSessionRecordIsEmpty) {
  StateHarness h;
  const auto session = h.state.session(UserId::user(8));
  const auto record = session.read();
  EXPECT_EQ(record->sandbox_data, std::nullopt);
  EXPECT_EQ(record->session_timestamp, std::nullopt);
  EXPECT_EQ(record->setup_loading, std::nullopt);
}

// The second update replaces the first whole: the result equals second, so the containers set
// through first are gone.
TEST(AppStateSession, SandboxDataIsReplacedWhole) {
  StateHarness h;
  const auto session = h.state.session(UserId::user(8));
  kx_app_lib::web::sandbox::SandboxData first;
  first.containers.emplace();
  session.update_sandbox_data(first);
  kx_app_lib::web::sandbox::SandboxData second;
  second.devices.emplace();
  session.update_sandbox_data(second);
  EXPECT_EQ(session.sandbox_data(), second);
}

// A download record is stored only when the query carries an id; a second save under the same id
// replaces the first, and a fetch removes what it returns.
TEST(AppStateDownloads, SavedOnceFetchedOnce) {
  StateHarness h;
  boost::uuids::random_generator make;
  const auto id = make();
  DownloadUsersModelsRequestQuery request{std::vector<std::int32_t>{1, 2}, std::nullopt, id};

  // This query has no id, so nothing is stored and a fetch by the generated id finds nothing.
  h.state.save_download_data("setups", DownloadUsersModelsRequestQuery{{{9}}, std::nullopt, std::nullopt});
  EXPECT_EQ(h.state.get_download_data(id), std::nullopt);  // no id, nothing stored

  h.state.save_download_data("setups", request);
  request.ids = std::vector<std::int32_t>{3};
  h.state.save_download_data("recipes", request);  // same id: replaces
  const auto fetched = h.state.get_download_data(id);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->ids, std::vector<std::int32_t>{3});
  EXPECT_EQ(fetched->model_kind, "recipes");
  // A second fetch of the same id finds nothing, since the first fetch removed the record.
  EXPECT_EQ(h.state.get_download_data(id), std::nullopt);
  // A freshly drawn id was never saved.
  EXPECT_EQ(h.state.get_download_data(make()), std::nullopt);
}

// Both fields are null before build info is assigned; afterwards build_info holds version and
// git_version.
TEST(AppStateStatus, JsonBeforeAndAfterBuildInfo) {
  StateHarness h;
  EXPECT_EQ(h.state.status().to_json().dump(), R"({"application_update":null,"build_info":null})");
  h.state.assign_build_info(kx_app_lib::state::app::build::BuildInfo{"0.1.0", "v0.0.8"});
  EXPECT_EQ(h.state.status().to_json().dump(),
            R"({"application_update":null,"build_info":{"version":"0.1.0","git_version":"v0.0.8"}})");
}

// A staging folder holding a build.zip that is not a zip archive makes extraction fail; the folder
// is removed and the status keeps the messages and the error.
TEST(AppStateStatus, FailedExtractionKeepsItsMessagesAndRemovesTheStagingFolder) {
  kx_db::testing::TempDir root;
  auto settings = kx_db::testing::settings_at(root.path());
  const auto staging = settings.app_update_dir();
  std::filesystem::create_directories(staging);
  // The temporary stream is written and closed at the end of this statement, before the harness is
  // built.
  std::ofstream(staging / "build.zip") << "not a zip archive";
  StateHarness h(settings);

  const auto outcome = h.state.extract_application_update();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_FALSE(std::filesystem::exists(staging));
  const auto json = h.state.status().to_json()["application_update"];
  ASSERT_TRUE(json.is_object());
  ASSERT_FALSE(json["messages"].empty());
  // The last message is the error's text prefixed with "Error: ", and the error field holds the
  // same text without it.
  EXPECT_EQ(json["messages"].back(), "Error: " + std::string(common::system::update::to_string(outcome.error())));
  EXPECT_EQ(json["error"], std::string(common::system::update::to_string(outcome.error())));

  // Clearing the update returns application_update to null.
  h.state.clear_application_update();
  EXPECT_TRUE(h.state.status().to_json()["application_update"].is_null());
}

TEST(AppStateRecipes, ShutdownReachesEveryUserAndFailsNothing) {
  StateHarness h;
  h.state.create_user_state(UserId::lab());
  h.state.create_user_state(UserId::user(1));
  // shutdown leaves both user entries in place.
  h.state.shutdown();  // no process runs: every kill is refused and ignored
  EXPECT_EQ(h.state.user().size(), 2U);
}

// A user without controllers still gets a successful result.
TEST(AppStatePid, DisablingControllersOfAUserWithoutAnySucceeds) {
  StateHarness h;
  EXPECT_TRUE(h.state.disable_pid_controllers(UserId::user(1)).has_value());
}

}  // namespace
}  // namespace app_state_test
