/*
 * Tests the audit log. Each user and system event kind is checked for its code, serialized name
 * and display text. LogEvent is written as a JSON object tagged User or System, read back, and
 * refused in other forms. Events are stored as log_event rows stamped by a test clock.
 * HandlerResponse gives two ways to handle collected events: queue one job per event, or write
 * them straight to the database.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/log_event/log_event_json.h"
#include "kx-core/kx-app-lib/handlers/handler_response.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-entity/log_event_json.h"

namespace log_event_test {
namespace {

using namespace kx_app_lib::db::log_event;
using kx_app_lib::handlers::HandlerResponse;
using kx_app_lib::jobs::JobQueueHandle;
using kx_app_lib::jobs::JobRecord;
using kx_app_lib::testing::TestClock;
using kx_db::testing::Database;
using namespace std::chrono_literals;

// A kind's numeric code is its position in these tables, so the tables must follow the enum order.
// The count assertion catches a kind that was added to the enum but not here.
TEST(AuditLogKinds, EveryKindHasItsCodeNameAndText) {
  const std::vector<std::pair<std::string_view, std::string_view>> user_kinds{
      {"CreateAccount", "create account"},
      {"ChangedPassword", "changed password"},
      {"PasswordUpdateRequested", "password update requested"},
      {"PasswordUpdateGranted", "password update granted"},
      {"PasswordUpdateRevoked", "password update revoked"},
      {"Login", "login"},
      {"FailedLoginAttempt", "failed login attempt"},
      {"AllowedLoginAttemptsExceeded", "allowed login attempts exceeded"},
      {"Logout", "logout"},
      {"ChangedRole", "changed role"},
      {"AccountLocked", "account locked"},
      {"ChangedSystemDatetime", "changed system datetime"},
      {"ShutdownSystem", "shutdown system"},
      {"PermissionsModified", "permissions modified"},
      {"ModifiedPermissions", "modified permissions"},
      {"UploadedLibrary", "uploaded library"},
      {"DeletedLibraries", "deleted libraries"},
      {"CreatedSetup", "created setup"},
      {"ModifiedSetup", "modified setup"},
      {"DeleteSetup", "delete setup"},
      {"UploadedSetup", "uploaded setup"},
      {"CreatedRecipe", "created recipe"},
      {"ModifiedRecipe", "modified recipe"},
      {"DeleteRecipe", "delete recipe"},
      {"UploadedRecipe", "uploaded recipe"},
      {"QueuedRecipe", "queued recipe"},
      {"StartedRecipe", "started recipe"},
      {"ResumedRecipe", "resumed recipe"},
      {"PausedRecipe", "paused recipe"},
      {"EstoppedRecipe", "estopped recipe"},
      {"KilledRecipe", "killed recipe"},
      {"DownloadedRecipeLogs", "downloaded recipe logs"},
      {"DeletedRecipeLogs", "deleted recipe logs"},
      {"PurgedSystemLogs", "purged system logs"},
      {"UpdatedAppliation", "updated application"},
  };
  ASSERT_EQ(user_kinds.size(), user::kUserLogEventTypeCount);
  for (std::size_t code = 0; code < user_kinds.size(); ++code) {
    const auto kind = static_cast<UserLogEventType>(code);
    EXPECT_EQ(serialized_name(kind), user_kinds[code].first) << code;
    EXPECT_EQ(display_text(kind), user_kinds[code].second) << code;
    // The fields are user id, kind and detail. A missing detail is written as null, not left out.
    const UserLogEvent event{4, kind, std::nullopt};
    EXPECT_EQ(kx_json::to_text(LogEvent{event}),
              R"({"User":{"user_id":4,"kind":")" + std::string(user_kinds[code].first) + R"(","detail":null}})");
  }
  // UpdatedApplication is the last user kind, code 34 of 35. Its serialized name is the table's
  // last entry, which is not spelled like the enum member.
  EXPECT_EQ(static_cast<int>(UserLogEventType::UpdatedApplication), 34);

  // System kind codes start again from 0. The display text of TimeSyncedFromServer says more than
  // its name does.
  const std::vector<std::pair<std::string_view, std::string_view>> system_kinds{
      {"RecipeCompleted", "recipe completed"},
      {"RecipeFailed", "recipe failed"},
      {"TimeSyncedFromServer", "system datetime synced from server"},
  };
  ASSERT_EQ(system_kinds.size(), system::kSystemLogEventTypeCount);
  for (std::size_t code = 0; code < system_kinds.size(); ++code) {
    const auto kind = static_cast<SystemLogEventType>(code);
    EXPECT_EQ(serialized_name(kind), system_kinds[code].first);
    EXPECT_EQ(display_text(kind), system_kinds[code].second);
    // A system event has no user id in its JSON, only kind and detail.
    EXPECT_EQ(kx_json::to_text(LogEvent{SystemLogEvent{kind, "d"}}),
              R"({"System":{"kind":")" + std::string(system_kinds[code].first) + R"(","detail":"d"}})");
  }
}

// The round trips include a negative user id and a detail with quotes. Both must come back equal
// to what was written.
TEST(AuditLogJson, ReadsBackWhatItWritesAndRefusesOtherForms) {
  for (const LogEvent& event : {LogEvent{UserLogEvent{3, UserLogEventType::Login, std::nullopt}},
                                LogEvent{UserLogEvent{-7, UserLogEventType::ChangedRole, "a \"b\""}},
                                LogEvent{SystemLogEvent{SystemLogEventType::TimeSyncedFromServer, std::nullopt}}}) {
    auto back = kx_json::from_text<LogEvent>(kx_json::to_text(event));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, event);
  }
  // A missing detail field reads back as nullopt, the same as a written null.
  auto login = kx_json::from_text<LogEvent>(R"({"User":{"user_id":1,"kind":"Login"}})");
  ASSERT_TRUE(login.has_value()) << login.error().text();
  EXPECT_EQ(*login, LogEvent(UserLogEvent{1, UserLogEventType::Login, std::nullopt}));
  // Unknown fields inside a variant are skipped, not refused.
  auto skipped = kx_json::from_text<LogEvent>(R"({"System":{"other":[1],"kind":"RecipeFailed","detail":null}})");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();

  struct Case {
    const char* name;
    const char* json;
    const char* error;  // a part of the reader's message
  };
  // Each expected error only has to appear somewhere in the reader's message. The cases pin down
  // these rules: user_id is checked before kind, and kind names must match exactly, case included.
  // user_id must also fit a signed 32-bit value, so 2147483648, one above 2147483647, is refused.
  for (const Case& c : {
           Case{"no user id", R"({"User":{"kind":"Login"}})", "missing field `user_id`"},
           Case{"user id is tested before kind", R"({"User":{}})", "missing field `user_id`"},
           Case{"no kind", R"({"User":{"user_id":1}})", "missing field `kind`"},
           Case{"kind in lower case", R"({"User":{"user_id":1,"kind":"login"}})", "unknown variant `login`"},
           Case{"kind spelled right", R"({"User":{"user_id":1,"kind":"UpdatedApplication"}})",
                "unknown variant `UpdatedApplication`"},
           Case{"user id past 32 bits", R"({"User":{"user_id":2147483648,"kind":"Login"}})", "invalid value"},
           Case{"system kind missing", R"({"System":{"detail":"x"}})", "missing field `kind`"},
           Case{"other variant", R"({"Admin":{"kind":"Login"}})", "unknown variant `Admin`"},
           Case{"a string", R"("User")", "invalid type"},
           Case{"a number", "5", "expected value"},  // the text reader's word for a value an enum cannot start with
       }) {
    auto read = kx_json::from_text<LogEvent>(c.json);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << c.name << ": " << read.error().text();
  }
  // The message for an unknown kind lists the names it accepts. The test checks this with the
  // first name, CreateAccount.
  auto listed = kx_json::from_text<LogEvent>(R"({"User":{"user_id":1,"kind":"Nope"}})");
  ASSERT_FALSE(listed.has_value());
  EXPECT_NE(listed.error().text().find("`CreateAccount`"), std::string::npos) << listed.error().text();
}

// log writes one row and returns the stored model. It holds the database's id, 0 for a user event
// or 1 for a system event, the kind's display text, the detail, the clock's time and the user id,
// which a system event leaves empty.
TEST(AuditLogRows, EventsBecomeRowsWithTheirKindTextAndTime) {
  Database database;
  auto& db = database.db();
  TestClock time;
  const auto user = kx_app_lib::testing::insert_user(db, "ann");

  auto stored = UserLogEvent{user.id, UserLogEventType::UpdatedApplication, "v2"}.log(db, time.clock());
  ASSERT_TRUE(stored.has_value()) << kx_db::to_string(stored.error());
  EXPECT_EQ(*stored, (kx_entity::log_event::Model{stored->id, 0, "updated application", "v2", time.now(), user.id}));

  // Moving the clock on one second gives the second row a later time than the first.
  time.advance(1s);
  auto system = SystemLogEvent{SystemLogEventType::TimeSyncedFromServer, std::nullopt}.log(db, time.clock());
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(*system, (kx_entity::log_event::Model{system->id, 1, "system datetime synced from server", std::nullopt,
                                                  time.now(), std::nullopt}));
  EXPECT_GT(system->id, stored->id);

  // to_model only builds the change set. The id slot is left NotSet for the database to fill,
  // while detail is Set even though it holds no value.
  const auto changes = UserLogEvent{9, UserLogEventType::Login, std::nullopt}.to_model(time.clock());
  EXPECT_EQ(changes.state(&kx_entity::log_event::Model::id), kx_entity::SlotState::NotSet);
  EXPECT_EQ(changes.state(&kx_entity::log_event::Model::detail), kx_entity::SlotState::Set);

  // A user that does not exist: the foreign key refuses the row, and nothing is written.
  auto orphan = UserLogEvent{999, UserLogEventType::Login, std::nullopt}.log(db, time.clock());
  ASSERT_FALSE(orphan.has_value());
  EXPECT_TRUE(kx_db::is_constraint_violation(orphan.error()));
  // There are still two rows, so the refused insert left nothing behind.
  EXPECT_EQ(kx_app_lib::testing::count_rows(db, "SELECT count(*) FROM log_event"), 2);
}

TEST(HandlerResponseEvents, QueueAsJobsInOrderOrWriteAtOnce) {
  HandlerResponse response;
  std::vector<JobRecord> jobs;
  // This handle only collects each job, so the test can inspect exactly what would have been
  // queued.
  const JobQueueHandle queue([&](JobRecord job) { jobs.push_back(std::move(job)); });
  ASSERT_TRUE(response.queue_log_events(queue).has_value());
  EXPECT_TRUE(jobs.empty());

  response.push_user_log_event(UserLogEvent{2, UserLogEventType::Logout, std::nullopt});
  response.push_system_log_event(SystemLogEvent{SystemLogEventType::RecipeCompleted, "r"});
  // Queuing moves the events out in push order. Each becomes a LogEventJob on the default queue,
  // with the event's JSON text as its arguments.
  ASSERT_TRUE(response.queue_log_events(queue).has_value());
  EXPECT_TRUE(response.log_events.empty());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], (JobRecord{"LogEventJob", "default", 5, 2, std::chrono::milliseconds{15000},
                                R"({"User":{"user_id":2,"kind":"Logout","detail":null}})"}));
  EXPECT_EQ(jobs[1].arguments, R"({"System":{"kind":"RecipeCompleted","detail":"r"}})");

  Database database;
  auto& db = database.db();
  const auto user = kx_app_lib::testing::insert_user(db, "bob");
  response.push_user_log_event(UserLogEvent{user.id, UserLogEventType::Logout, std::nullopt});
  response.push_user_log_event(UserLogEvent{999, UserLogEventType::Logout, std::nullopt});  // refused
  response.push_user_log_event(UserLogEvent{user.id, UserLogEventType::Login, std::nullopt});
  // Saving writes the events in order and stops at the first failure. Bob's logout is stored and
  // the row for user 999 is refused. The login after it is never written, yet the list is emptied
  // anyway.
  auto saved = response.save_log_events(db);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(response.log_events.empty());
  EXPECT_EQ(kx_app_lib::testing::count_rows(db, "SELECT count(*) FROM log_event"), 1);
}

}  // namespace
}  // namespace log_event_test
