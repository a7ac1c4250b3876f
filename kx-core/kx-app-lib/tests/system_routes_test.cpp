// The api/system routes through their handlers: the guard of each route, the application
// settings, the system page and host control (with the host switch off, and on against the
// recording runner).

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/routes/system/host.h"
#include "kx-core/kx-app-lib/routes/system/python.h"
#include "kx-core/kx-app-lib/routes/system/system_page.h"
#include "kx-core/kx-app-lib/routes/system/update.h"
#include "kx-core/kx-app-lib/tests/system_routes_fixture.h"

namespace system_routes_test {
namespace {

using boost::beast::http::verb;
using kx_app_lib::error::ResponseCode;
using kx_app_lib::testing::Answer;
using kx_app_lib::testing::chunk_post;
using kx_app_lib::testing::count_rows;
using kx_app_lib::testing::json_post;
using kx_app_lib::testing::plain;
using kx_app_lib::testing::session_of;
using kx_app_lib::testing::SessionState;
using kx_util::host::Command;
namespace http = kx_app_lib::server::http;
namespace routes = kx_app_lib::routes::system;

using Result = kx_app_lib::error::Result<kx_app_lib::error::HttpResponse>;
using Handler = std::function<Result(http::Exchange&)>;

// Adds two helpers to the route fixture: counting a user's events with a given text, and running a
// handler as the administrator who holds every permission flag.
class SystemRoutes : public kx_app_lib::testing::SystemRoutesFixture {
 protected:
  // Counts the log_event rows whose event text and user id both match, to check what a handler
  // recorded and for whom.
  std::int64_t events(const std::string& text, std::int32_t user) {
    return count_rows(db, "SELECT count(*) FROM log_event WHERE event = '" + text +
                              "' AND user_id = " + std::to_string(user));
  }
  // Runs the handler under a session for `admin`, the role-2 user given every permission flag in
  // SetUp.
  Answer as_admin(const http::Request& request, const Handler& handler) {
    return run(request, session_of(admin), handler);
  }
};

// Request body for the date route. On the board it becomes a sudo date call with the datetime
// string plus a Z suffix.
const std::string kDatetime =
    R"({"datetime":"2026-05-01 12:15:00","year":2026,"month":5,"day":1,"hour":12,"minute":15,"second":0})";

// ---- the guard: routes × callers ----

enum class Outcome { Pass, NoSession, Refused };

// Runs every route under five sessions and sorts each result into three outcomes. A
// UserSessionNotFound code means no session, an Unauthorized code means refused, and anything else
// counts as a pass. A pass must carry no failure and a "success" status. The two role-1 users are
// refused on every route. The flagless administrator passes every route except the python package
// upload, the update upload and the date change, which need flags.
TEST_F(SystemRoutes, GuardOfEachRoute) {
  // No-op callback for the update upload, so whatever the handler hands it is dropped.
  const auto drop = [](std::function<void()>) {};
  // Sent as a single chunk, chunk 1 of 1, spanning the whole string.
  const std::string wheel = "wheel bytes";
  struct Case {
    const char* name;
    std::function<http::Request()> request;
    Handler handler;
    // no session, bob, eve (another user), admin without flags, admin with every flag
    std::array<Outcome, 5> expected;
  };
  constexpr auto P = Outcome::Pass, N = Outcome::NoSession, R = Outcome::Refused;
  const std::vector<Case> cases{
      {"system page", [] { return plain(verb::get, "/api/system"); }, routes::get_system, {N, R, R, P, P}},
      {"application settings", [] { return json_post("/api/system/application/settings", R"({"app_settings":{}})"); },
       routes::update_application_settings, {N, R, R, P, P}},
      {"python packages", [] { return plain(verb::get, "/api/system/python/packages"); },
       routes::get_installed_python_packages, {N, R, R, P, P}},
      {"python package upload",
       [&] { return chunk_post("/api/system/python/package/upload", "a-1.0-py3-none-any.whl", wheel, 0, wheel.size(), 1, 1); },
       routes::upload_python_package, {N, R, R, R, P}},
      {"update upload",
       [&] { return chunk_post("/api/system/application/update/source", "build.zip", wheel, 0, wheel.size(), 1, 1); },
       [&](http::Exchange& e) { return routes::update_application_from_source(e, drop); }, {N, R, R, R, P}},
      {"wifi scan", [] { return plain(verb::get, "/api/system/networks/available"); }, routes::get_available_networks,
       {N, R, R, P, P}},
      {"wifi connect", [] { return json_post("/api/system/networks/connect", R"({"essid":"lab","passkey":"pw"})"); },
       routes::connect_to_wifi_network, {N, R, R, P, P}},
      {"date and time", [] { return json_post("/api/system/datetime/update", kDatetime); },
       [](http::Exchange& e) { return routes::update_datetime(e); }, {N, R, R, R, P}},
      {"host shutdown", [] { return plain(verb::post, "/api/system/shutdown"); },
       [](http::Exchange& e) { return routes::shutdown_system(e); }, {N, R, R, P, P}},
      {"host reboot", [] { return plain(verb::post, "/api/system/restart"); }, routes::restart_system, {N, R, R, P, P}},
      {"application quit", [] { return plain(verb::post, "/api/system/application/quit"); }, routes::quit_application,
       {N, R, R, P, P}},
      {"application restart", [] { return plain(verb::post, "/api/system/application/restart"); },
       routes::restart_application, {N, R, R, P, P}},
  };
  // Sessions in the order of each case's expected array: none, bob, eve, the flagless
  // administrator, the administrator with every flag.
  const std::array<SessionState, 5> sessions{SessionState{}, session_of(bob), session_of(eve), session_of(plain_admin),
                                             session_of(admin)};
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      // A fresh request for each caller, so every run starts from the same request.
      const auto request = c.request();
      Answer answer = run(request, sessions[i], c.handler);
      Outcome got = Outcome::Pass;
      // Only these two codes count as refusals; any other error code or failure still counts as
      // Pass and is caught by the checks below.
      if (answer.code == ResponseCode::UserSessionNotFound) got = Outcome::NoSession;
      if (answer.code == ResponseCode::Unauthorized) got = Outcome::Refused;
      EXPECT_EQ(got, c.expected[i]) << c.name << ", caller " << i << " " << answer.failure.value_or("");
      if (got == Outcome::Pass) {
        EXPECT_FALSE(answer.failure) << c.name << ": " << *answer.failure;
        EXPECT_EQ(answer.body["status"], "success") << c.name;
      }
    }
  }
  // Refused callers changed nothing: only the administrators' own events were written.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event WHERE user_id IN (" + std::to_string(bob.id) + "," +
                               std::to_string(eve.id) + ")"),
            0);
}

// ---- application settings ----

TEST_F(SystemRoutes, SettingsEditsWriteOnlyWhatTheyName) {
  // Posts a JSON body to the settings route as the administrator.
  const auto post = [&](const std::string& body) {
    return as_admin(json_post("/api/system/application/settings", body), routes::update_application_settings);
  };
  // Start from a known row.
  ASSERT_EQ(post(R"({"app_settings":{"registration_code":"opensesame","time_sync_address":"10.0.0.2:123"}})").status,
            200u);
  // Each case posts one edit. On 200 it finds the case's column in the returned seven-row table
  // and compares the stored value.
  struct Case {
    const char* body;
    unsigned status;
    // Column of the answer's table and its expected value after the edit (unchecked when status != 200).
    const char* column;
    nlohmann::json value;
  };
  for (const Case& c : {
           // The cases show the edit rules. A null value or an absent key keeps the stored value,
           // and an empty string clears a text column to null. A body "id" is ignored, and numbers
           // are stored as sent, -3 included. A value of the wrong JSON type, a body without
           // app_settings or a body that is not JSON gives 400.
           Case{R"({"app_settings":{"registration_code":null}})", 200, "registration_code", "opensesame"},
           Case{R"({"app_settings":{}})", 200, "registration_code", "opensesame"},
           Case{R"({"app_settings":{"registration_code":""}})", 200, "registration_code", nullptr},
           Case{R"({"app_settings":{"log_file_purge_days":365}})", 200, "log_file_purge_days", 365},
           Case{R"({"app_settings":{"id":5,"log_file_purge_days":10}})", 200, "log_file_purge_days", 10},
           Case{R"({"app_settings":{"failed_login_lockout_min":-3}})", 200, "failed_login_lockout_min", -3},
           Case{R"({"app_settings":{"cycle_registration_code":false}})", 200, "cycle_registration_code", false},
           Case{R"({"app_settings":{"time_sync_address":""}})", 200, "time_sync_address", nullptr},
           Case{R"({"app_settings":{"cycle_registration_code":1}})", 400, "", nullptr},
           Case{R"({"app_settings":{"password_expiration_days":"30"}})", 400, "", nullptr},
           Case{R"({})", 400, "", nullptr},
           Case{R"(not json)", 400, "", nullptr},
       }) {
    Answer answer = post(c.body);
    ASSERT_EQ(answer.status, c.status) << c.body;
    // Failed edits return no table, so only their status is compared.
    if (c.status != 200) continue;
    EXPECT_EQ(answer.body["message"], "successfully updated application settings");
    auto& rows = answer.body["data"];
    ASSERT_EQ(rows.size(), 7u) << c.body;
    bool found = false;
    for (auto& row : rows) {
      // Each table row has nine keys, the same as in the settings-row tests.
      EXPECT_EQ(row.size(), 9u);
      if (row["column"] == c.column) {
        found = true;
        EXPECT_EQ(row["value"], c.value) << c.body;
      }
    }
    EXPECT_TRUE(found) << c.column;
  }
  // One row, id 1, whatever "id" the bodies carried.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM app_settings"), 1);
  // count_rows returns the query's single value, so these lines read the row's id and the purge
  // age. That age is 10, from the last successful purge edit.
  EXPECT_EQ(count_rows(db, "SELECT id FROM app_settings"), 1);
  EXPECT_EQ(count_rows(db, "SELECT log_file_purge_days FROM app_settings"), 10);
}

TEST_F(SystemRoutes, SettingsTableRowsInOrder) {
  // An empty edit writes nothing and still returns the full table, which here shows a fresh row's
  // defaults.
  Answer answer = as_admin(json_post("/api/system/application/settings", R"({"app_settings":{}})"),
                                 routes::update_application_settings);
  ASSERT_EQ(answer.status, 200u);
  const std::vector<std::string> columns{"registration_code",        "cycle_registration_code",
                                         "password_expiration_days", "allowed_failed_login_attempts",
                                         "failed_login_lockout_min", "log_file_purge_days",
                                         "time_sync_address"};
  auto& rows = answer.body["data"];
  ASSERT_EQ(rows.size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) EXPECT_EQ(rows[i]["column"], columns[i]) << i;
  // The default row: 365, 5, 5, 30 (the purge row suggests 5 but holds the stored 30).
  EXPECT_EQ(rows[2]["value"], 365);
  EXPECT_EQ(rows[3]["value"], 5);
  EXPECT_EQ(rows[4]["value"], 5);
  EXPECT_EQ(rows[5]["value"], 30);
  EXPECT_EQ(rows[5]["admin_default"], 5);
  // The purge row is capped at 90 days. The registration code row has no minimum, and
  // time_sync_address defaults to null.
  EXPECT_EQ(rows[5]["max"], 90);
  EXPECT_TRUE(rows[0]["min"].is_null());
  EXPECT_TRUE(rows[6]["value"].is_null());
}

// ---- the system page ----

TEST_F(SystemRoutes, SystemPageShowsTheSettingsRows) {
  Answer answer = as_admin(plain(verb::get, "/api/system"), routes::get_system);
  ASSERT_EQ(answer.status, 200u) << answer.failure.value_or("");
  EXPECT_EQ(answer.body["message"], "successfully fetched system settings");
  auto& d = answer.body["data"];
  EXPECT_EQ(d["app_settings"].size(), 7u);
  EXPECT_TRUE(d["system_settings"].is_object());
  EXPECT_TRUE(d.contains("datetime"));
  // No update is pending in a fresh state, so application_update is null.
  EXPECT_TRUE(d["status"]["application_update"].is_null());
}

TEST_F(SystemRoutes, SystemPageWithTheDatabaseDownStillAnswers) {
  // The guard reads the request's pool; the page's own read finds no database where the settings
  // point.
  kx_db::testing::TempDir elsewhere;
  // The new state looks in an empty directory, while use_settings reopens the request pool on the
  // test database file.
  use_settings(kx_db::testing::settings_at(elsewhere.path()));
  Answer answer = as_admin(plain(verb::get, "/api/system"), routes::get_system);
  ASSERT_EQ(answer.status, 200u) << answer.failure.value_or("");
  // The failed settings read shows as a null app_settings, not as an error, and the answer still
  // succeeds.
  EXPECT_TRUE(answer.body["data"]["app_settings"].is_null());
  EXPECT_EQ(answer.body["status"], "success");
}

// ---- host control ----

TEST_F(SystemRoutes, HostRoutesDoNothingOffTheBoard) {
  struct Case {
    const char* name;
    http::Request request;
    Handler handler;
    const char* message;
  };
  // With rpi off, every host route answers success without running anything. The connect message
  // repeats the essid exactly as sent, and even a date with month 13 and hour 24 is accepted.
  const std::vector<Case> cases{
      {"scan", plain(verb::get, "/api/system/networks/available"), routes::get_available_networks,
       "successfully fetched available wifi networks"},
      {"connect", json_post("/api/system/networks/connect", R"({"essid":"lab; reboot","passkey":"p"})"),
       routes::connect_to_wifi_network, "successfully connected to lab; reboot"},
      {"date", json_post("/api/system/datetime/update", kDatetime), [](http::Exchange& e) { return routes::update_datetime(e); },
       "successfully updated system date and time"},
      {"invalid date", json_post("/api/system/datetime/update", R"({"datetime":"","year":2026,"month":13,"day":1,"hour":24,"minute":0,"second":0})"),
       [](http::Exchange& e) { return routes::update_datetime(e); }, "successfully updated system date and time"},
      {"shutdown", plain(verb::post, "/api/system/shutdown"), [](http::Exchange& e) { return routes::shutdown_system(e); },
       "successfully shut down system"},
      {"reboot", plain(verb::post, "/api/system/restart"), routes::restart_system, "successfully restarted system"},
  };
  for (const Case& c : cases) {
    Answer answer = as_admin(c.request, c.handler);
    ASSERT_EQ(answer.status, 200u) << c.name << " " << answer.failure.value_or("");
    EXPECT_EQ(answer.body["message"], c.message) << c.name;
    EXPECT_EQ(answer.body["status"], "success") << c.name;
  }
  // Off the board the scan lists no networks.
  EXPECT_EQ(as_admin(plain(verb::get, "/api/system/networks/available"), routes::get_available_networks).body["data"],
            (nlohmann::json{{"networks", nlohmann::json::array()}}));
  // The recording runner saw no command from any of these routes.
  EXPECT_TRUE(harness->runner->commands().empty());
  // The events still name the administrator who asked.
  EXPECT_EQ(events("changed system datetime", admin.id), 2);
  EXPECT_EQ(events("shutdown system", admin.id), 1);
}

TEST_F(SystemRoutes, HostRoutesOnTheBoardRunTheirCommands) {
  // On the board, each route must run exactly its listed sudo commands.
  use_settings(true);
  struct Case {
    const char* name;
    http::Request request;
    Handler handler;
    std::vector<Command> commands;  // program and arguments; time-outs not compared
  };
  const std::vector<Case> cases{
      {"date", json_post("/api/system/datetime/update", kDatetime), [](http::Exchange& e) { return routes::update_datetime(e); },
       {{"/usr/bin/sudo", {"date", "-s", "2026-05-01 12:15:00Z"}, std::nullopt}}},
      {"shutdown", plain(verb::post, "/api/system/shutdown"), [](http::Exchange& e) { return routes::shutdown_system(e); },
       {{"/usr/bin/sudo", {"shutdown", "now"}, std::nullopt}}},
      {"reboot", plain(verb::post, "/api/system/restart"), routes::restart_system,
       {{"/usr/bin/sudo", {"reboot", "now"}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    // A new harness for each case, so the runner's record holds only that case's commands. The
    // request data is pointed at the new state.
    harness.emplace(settings(true));
    data->state = harness->state;
    Answer answer = as_admin(c.request, c.handler);
    ASSERT_EQ(answer.status, 200u) << c.name << " " << answer.failure.value_or("");
    const auto ran = harness->runner->commands();
    // Only program and arguments are compared, in order.
    ASSERT_EQ(ran.size(), c.commands.size()) << c.name;
    for (std::size_t i = 0; i < ran.size(); ++i) {
      EXPECT_EQ(ran[i].program, c.commands[i].program) << c.name;
      EXPECT_EQ(ran[i].args, c.commands[i].args) << c.name;
    }
  }
}

TEST_F(SystemRoutes, HostFailuresOnTheBoard) {
  use_settings(true);
  // A date the calendar does not have is refused before anything runs, and nothing is logged.
  Answer invalid = as_admin(
      json_post("/api/system/datetime/update", R"({"datetime":"","year":2026,"month":13,"day":1,"hour":0,"minute":0,"second":0})"),
      [](http::Exchange& e) { return routes::update_datetime(e); });
  // On the board the same impossible date is refused with "Invalid datetime." before any command
  // runs or any event is written.
  ASSERT_TRUE(invalid.failure);
  EXPECT_NE(invalid.failure->find("Invalid datetime."), std::string::npos);
  EXPECT_TRUE(harness->runner->commands().empty());
  EXPECT_EQ(events("changed system datetime", admin.id), 0);

  // A shutdown that cannot be recorded is not done.
  ASSERT_TRUE(db.execute("DROP TABLE log_event"));
  // With log_event dropped the event cannot be written, and no command runs either, so the event
  // is written before the shutdown.
  Answer unrecorded = as_admin(plain(verb::post, "/api/system/shutdown"),
                                     [](http::Exchange& e) { return routes::shutdown_system(e); });
  EXPECT_TRUE(unrecorded.failure);
  EXPECT_TRUE(harness->runner->commands().empty());

  // A refused reboot is a failure, not a success.
  harness->runner->push_output("", 1, "not allowed");
  // The runner's next command is queued with a refusing answer, and the reboot route reports that
  // as a failure rather than a 200.
  EXPECT_TRUE(as_admin(plain(verb::post, "/api/system/restart"), routes::restart_system).failure);
}

TEST_F(SystemRoutes, QuitAndRestartReachTheBus) {
  // The state's event channel is taken before either call, so both events wait in it.
  auto bus = harness->state.channels();
  EXPECT_EQ(as_admin(plain(verb::post, "/api/system/application/quit"), routes::quit_application).body["message"],
            "successfully stopped application");
  EXPECT_EQ(as_admin(plain(verb::post, "/api/system/application/restart"), routes::restart_application).body["message"],
            "successfully restarted application");
  using kx_events::events::GlobalEvent;
  // try_receive does not wait. The events arrive in call order: quit's Shutdown, then restart's
  // Restart.
  auto first = bus.try_receive();
  auto second = bus.try_receive();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(std::holds_alternative<GlobalEvent::Shutdown>((*first)->value));
  EXPECT_TRUE(std::holds_alternative<GlobalEvent::Restart>((*second)->value));
}

}  // namespace
}  // namespace system_routes_test
