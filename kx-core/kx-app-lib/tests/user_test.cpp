/*
 * Runs the user database layer against a test database. It covers reserved admin and guest
 * accounts made at start-up, account creation together with its log event, per-user permission and
 * settings rows, the rules that turn an edit body into column changes and log events, password
 * updates and paged listings. TestClock pins the time so stored stamps compare exactly. LogCapture
 * records log lines, and jobs are collected by a JobQueueHandle whose callback appends to a local
 * vector.
 */
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/on_start.h"
#include "kx-core/kx-app-lib/db/user/info.h"
#include "kx-core/kx-app-lib/db/user/listing.h"
#include "kx-core/kx-app-lib/db/user/per_user_rows.h"
#include "kx-core/kx-app-lib/db/user/registration_code.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/web/users/user_info_json.h"
#include "kx-core/kx-db/pool.h"

namespace user_test {
namespace {

using namespace kx_app_lib::db;
using kx_app_lib::error::ResponseCode;
using kx_app_lib::jobs::JobQueueHandle;
using kx_app_lib::jobs::JobRecord;
using kx_app_lib::testing::cheap_hash;
using kx_app_lib::testing::code_of;
using kx_app_lib::testing::count_rows;
using kx_app_lib::testing::db_error_of;
using kx_app_lib::testing::insert_user;
using kx_app_lib::testing::TestClock;
using kx_db::testing::Database;
using kx_db::testing::LogCapture;
using kx_entity::Time;
using kx_entity::user::Model;
using namespace std::chrono_literals;

// Reads a user's log_event rows ordered by id, so in insertion order. Each row becomes its event
// text plus "|detail" when a detail is stored, so one vector comparison checks both columns.
std::vector<std::string> events_of(kx_db::Connection& db, std::int32_t user_id) {
  auto rows = kx_db::fetch_all<kx_entity::log_event::Model>(db, "SELECT * FROM log_event WHERE user_id = ? ORDER BY id",
                                                            {user_id});
  std::vector<std::string> out;
  for (const auto& row : rows.value()) out.push_back(*row.event + (row.detail ? "|" + *row.detail : ""));
  return out;
}

// Start-up on an empty database makes admin with id 1 and role 2, and guest with id 2 and role 1,
// stamped with the injected clock. It also deletes every recordable row. A second start finds both
// accounts and changes nothing.
TEST(ReservedUsers, AFreshDatabaseGetsAdminAndGuestOnceARestartFindsThem) {
  Database database;
  auto& db = database.db();
  TestClock time;
  LogCapture log;
  // Two recordables are inserted so the start-up cleanup has rows to remove, and the log then
  // reports "Deleted 2 recordables".
  ASSERT_TRUE(db.execute("INSERT INTO recordable (name) VALUES ('a'), ('b')").has_value());
  on_start(db, "Lab-pass-1", "lab-code", time.clock());
  auto admin = user::get_user_by_name_from_db("admin", db).value();
  auto guest = user::get_user_by_name_from_db("guest", db).value();
  ASSERT_TRUE(admin && guest);
  EXPECT_EQ(admin->id, 1);
  EXPECT_EQ(admin->role, 2);
  EXPECT_EQ(guest->id, 2);
  EXPECT_EQ(guest->role, 1);
  EXPECT_EQ(admin->created_at, time.now());
  EXPECT_EQ(admin->password_last_updated, time.now());
  EXPECT_EQ(admin->failed_login_count, 0);
  EXPECT_EQ(admin->locked, false);
  // Only the admin hash is checked against the password given to on_start. The guest check only
  // shows that its hash does not verify against the default settings password.
  EXPECT_EQ(kx_util::password::check_password("Lab-pass-1", admin->password_hash), true);
  EXPECT_EQ(kx_util::password::check_password("quillfen", guest->password_hash), false);
  EXPECT_NE(admin->password_hash, guest->password_hash);  // each with its own salt
  // Only admin's own event is checked here. The later total of two log_event rows shows guest also
  // gets one, and that a restart adds none.
  EXPECT_EQ(events_of(db, 1), std::vector<std::string>{"create account"});
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM recordable"), 0);
  // A new user can register with the installation's code before anyone has logged in.
  EXPECT_TRUE(user::auth::is_valid_registration_code("lab-code", db));
  std::vector<std::string> expected{"Found or created reserved users", "Deleted 2 recordables"};
  EXPECT_EQ(log.texts(), expected);
  EXPECT_EQ(log.lines()[0].target, "kx_app_lib::db");

  // The second start passes a different password and code. The user and event counts stay at two,
  // and admin comes back equal to the first row, hash included.
  on_start(db, "other", "other-code", time.clock());
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user"), 2);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event"), 2);
  EXPECT_EQ(user::get_user_by_name_from_db("admin", db).value(), admin);
  // The row made at the first start stays: a code changed since then is not put back.
  EXPECT_TRUE(user::auth::is_valid_registration_code("lab-code", db));
  EXPECT_FALSE(user::auth::is_valid_registration_code("other-code", db));
}

// insert_user takes id 1 before start-up, so creating admin fails. Neither reserved account exists
// afterwards, and exactly two lines are logged: the error at err level and the recordable cleanup,
// which still runs.
TEST(ReservedUsers, TheFirstFailureEndsTheStepAndIsLogged) {
  Database database;
  auto& db = database.db();
  LogCapture log;
  insert_user(db, "someone");  // takes id 1, which the admin template asks for
  on_start(db, "pass", "code");
  EXPECT_EQ(user::get_user_by_name_from_db("admin", db).value(), std::nullopt);
  EXPECT_EQ(user::get_user_by_name_from_db("guest", db).value(), std::nullopt);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].level, spdlog::level::err);
  // rfind with position 0 returns 0 only when the text starts with the given prefix, so this is a
  // starts-with check.
  EXPECT_EQ(log.texts()[0].rfind("Error creating reserved users: Orm(Execution(", 0), 0u) << log.texts()[0];
  EXPECT_EQ(log.texts()[1], "Deleted 0 recordables");
}

// The reserved password comes from the deployment settings, defaulting to the settings value.
// Reserved names match exactly: other letter case, a trailing space, the empty string and other
// names are all rejected.
TEST(ReservedUsers, ThePasswordIsTheInstallationsSetting) {
  auto settings = common::system::SystemSettings::defaults();
  EXPECT_EQ(user::reserved_users_password(settings), "quillfen");
  settings.deployment.reserved_users_password = "Long-lab-pass";
  EXPECT_EQ(user::reserved_users_password(settings), "Long-lab-pass");
  EXPECT_TRUE(user::is_reserved_username("admin"));
  EXPECT_TRUE(user::is_reserved_username("guest"));
  for (const char* name : {"Admin", "GUEST", "admin ", "", "root"}) EXPECT_FALSE(user::is_reserved_username(name)) << name;
}

// A new account gets role 1, the clock's time and one "create account" event. A repeated name is
// refused with UsernameAlreadyExists, but a name differing only in case is a separate account.
TEST(Accounts, CreationStoresTheAccountAndItsEventOrNeither) {
  Database database;
  auto& db = database.db();
  TestClock time;
  auto created = user::create_new_user("ann", cheap_hash("pw"), db, time.clock());
  ASSERT_TRUE(created.has_value()) << kx_app_lib::error::debug_string(created.error());
  EXPECT_EQ(created->username, "ann");
  EXPECT_EQ(created->role, 1);
  EXPECT_EQ(created->created_at, time.now());
  EXPECT_EQ(events_of(db, created->id), std::vector<std::string>{"create account"});

  auto again = user::create_new_user("ann", cheap_hash("pw2"), db, time.clock());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(code_of(again.error()), ResponseCode::UsernameAlreadyExists);
  auto other_case = user::create_new_user("Ann", cheap_hash("pw2"), db, time.clock());
  EXPECT_TRUE(other_case.has_value());

  // The event cannot be written: the account is not kept either.
  ASSERT_TRUE(db.execute("CREATE TRIGGER no_log BEFORE INSERT ON log_event BEGIN SELECT RAISE(ABORT, 'no log'); END")
                  .has_value());
  // The trigger aborts every log_event insert. The error comes back as a Custom database error
  // whose message starts with "log_event: ", no bob row is left, and no transaction stays open.
  auto refused = user::create_new_user("bob", cheap_hash("pw"), db, time.clock());
  ASSERT_FALSE(refused.has_value());
  const auto error = db_error_of(refused.error());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, kx_db::ErrorKind::Custom);
  EXPECT_EQ(error->message.rfind("log_event: Execution(", 0), 0u) << error->message;
  EXPECT_EQ(user::get_user_by_name_from_db("bob", db).value(), std::nullopt);
  EXPECT_FALSE(db.in_transaction());
}

// Eight threads, each on its own pooled connection, meet at a barrier and register one name
// together. Exactly one succeeds. Every other caller must get UsernameAlreadyExists, with the full
// error printed otherwise. Only one user row and one event row remain.
TEST(Accounts, ParallelRegistrationsOfOneNameCreateOneAccount) {
  Database database;
  auto pool = kx_db::Pool::open(database.file());
  ASSERT_TRUE(pool.has_value());
  constexpr int kCallers = 8;
  std::barrier start(kCallers);
  // Each slot stays an empty optional until its thread stores a result. The later ASSERT on
  // has_value therefore catches a thread that never reached the call.
  std::vector<std::optional<kx_app_lib::error::Result<Model>>> results(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      auto db = pool->acquire();
      ASSERT_TRUE(db.has_value());
      start.arrive_and_wait();
      results[i] = user::create_new_user("same", cheap_hash("pw"), **db);
    });
  }
  for (auto& t : threads) t.join();
  int created = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    if (result->has_value()) ++created;
    else EXPECT_EQ(code_of(result->error()), ResponseCode::UsernameAlreadyExists) << kx_app_lib::error::debug_string(result->error());
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(count_rows(database.db(), "SELECT count(*) FROM user WHERE username = 'same'"), 1);
  EXPECT_EQ(count_rows(database.db(), "SELECT count(*) FROM log_event"), 1);
}

// Lookups by id and by name are exact. The next id and an upper-case spelling both give an empty
// optional, not an error.
TEST(Accounts, LookupsAreExact) {
  Database database;
  auto& db = database.db();
  const auto ann = insert_user(db, "ann");
  EXPECT_EQ(user::get_user_by_id_from_db(ann.id, db).value(), ann);
  EXPECT_EQ(user::get_user_by_id_from_db(ann.id + 1, db).value(), std::nullopt);
  EXPECT_EQ(user::get_user_by_name_from_db("ann", db).value(), ann);
  EXPECT_EQ(user::get_user_by_name_from_db("ANN", db).value(), std::nullopt);
}

// Role 2 gets all six permission flags true, and roles 1 and 0 get all of them false. A repeat
// call returns the stored row. An unknown user id fails with "no user found" before anything is
// written. Settings behave differently: an unknown id reaches the insert and fails on a
// constraint.
TEST(PerUserRows, PermissionsFollowTheRoleSettingsNeedTheUser) {
  Database database;
  auto& db = database.db();
  struct Case {
    std::uint8_t role;
    bool flags;
  };
  for (const Case c : {Case{2, true}, Case{1, false}, Case{0, false}}) {
    const auto u = insert_user(db, "user" + std::to_string(c.role), c.role);
    auto row = user::get_or_create_user_permissions(u.id, db);
    ASSERT_TRUE(row.has_value()) << kx_db::to_string(row.error());
    // The expected model is the row id, the six flags set by role alone, then the user id.
    const kx_entity::user_permissions::Model expected{row->id, c.flags, c.flags, c.flags, c.flags, c.flags, c.flags, u.id};
    EXPECT_EQ(*row, expected);
    EXPECT_EQ(user::get_or_create_user_permissions(u.id, db).value(), expected);  // found, not made again
  }
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user_permissions"), 3);
  auto missing = user::get_or_create_user_permissions(999, db);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kx_db::custom_error("no user found"));
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user_permissions"), 3);

  const auto ann = insert_user(db, "ann");
  auto settings = user::get_or_create_user_settings(ann.id, db);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->user_id, ann.id);
  EXPECT_EQ(user::get_or_create_user_settings(ann.id, db).value(), *settings);
  auto orphan = user::get_or_create_user_settings(999, db);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_TRUE(kx_db::is_constraint_violation(orphan.error()));
}

// Parses an edit body. A parse failure is reported and a default payload is returned, so the case
// still runs and fails on its own comparisons.
user::info::SetUserInfoRequestPayload edit(const char* json) {
  auto request = kx_json::from_text<user::info::SetUserInfoRequestPayload>(json);
  EXPECT_TRUE(request.has_value()) << request.error().text();
  return request.value_or(user::info::SetUserInfoRequestPayload{});
}

// Runs update_user_model alone on an in-memory row, with no database. Each case gives the starting
// row, the body, the expected row after the changes and the expected event texts.
TEST(UserEdit, EachRuleSetsItsColumnsAndRecordsItsEvents) {
  struct Case {
    const char* name;
    Model row;
    const char* body;
    Model expected;
    std::vector<std::string> events;
  };
  // The row starts with a failed-login count of 3 and a lock-out start, so the cases can show
  // which rules clear them.
  const Time t = kx_app_lib::testing::kEpoch;
  Model standard{};
  standard.id = 5;
  standard.username = "ann";
  standard.role = 1;
  standard.locked = false;
  standard.failed_login_count = 3;
  standard.failed_login_lockout_start = t;
  standard.password_update_requested = false;
  standard.password_update_granted = false;
  // Copies the model, applies the edit to the copy and returns it, so each case builds its rows
  // without touching standard.
  const auto with = [](Model m, auto&& f) {
    f(m);
    return m;
  };
  // The reserved name "admin" with role 2 shows that a role change is skipped for reserved
  // accounts while the other fields still apply.
  Model admin = with(standard, [](Model& m) { m.username = "admin"; m.role = 2; });
  for (const Case& c : std::vector<Case>{
           {"nothing", standard, R"({"info":{}})", standard, {}},
           {"lock", standard, R"({"info":{"locked":true}})", with(standard, [](Model& m) { m.locked = true; }),
            {"account locked|account locked state changed from unlocked  to locked"}},
           {"unlock", with(standard, [](Model& m) { m.locked = true; }), R"({"info":{"locked":false}})", standard,
            {"account locked|account locked state changed from locked to unlocked "}},
           {"lock a row without a lock state", with(standard, [](Model& m) { m.locked.reset(); }),
            R"({"info":{"locked":true}})", with(standard, [](Model& m) { m.locked = true; }), {}},
           {"lock again", with(standard, [](Model& m) { m.locked = true; }), R"({"info":{"locked":true}})",
            with(standard, [](Model& m) { m.locked = true; }), {}},
           {"request", standard, R"({"info":{"password_update_requested":true}})",
            with(standard, [](Model& m) { m.password_update_requested = true; }), {"password update requested"}},
           {"withdraw request", with(standard, [](Model& m) { m.password_update_requested = true; }),
            R"({"info":{"password_update_requested":false}})", standard, {}},
           {"count 3 is ignored", standard, R"({"info":{"failed_login_count":3}})", standard, {}},
           {"count 0 ends a lock-out", standard, R"({"info":{"failed_login_count":0}})",
            with(standard, [](Model& m) { m.failed_login_count = 0; m.failed_login_lockout_start.reset(); }), {}},
           {"grant", standard, R"({"info":{"password_update_granted":true}})",
            with(standard, [](Model& m) { m.password_update_granted = true; }), {"password update granted"}},
           {"revoke whatever was held", standard, R"({"info":{"password_update_granted":false}})", standard,
            {"password update revoked"}},
           {"promote", standard, R"({"info":{"role":2}})", with(standard, [](Model& m) { m.role = 2; }),
            {"changed role|changed role from standard user  to admin"}},
           {"demote", with(standard, [](Model& m) { m.role = 2; }), R"({"info":{"role":1}})", standard,
            {"changed role|changed role from admin to standard user "}},
           {"same role", standard, R"({"info":{"role":1}})", standard, {}},
           {"role on a row without one", with(standard, [](Model& m) { m.role.reset(); }), R"({"info":{"role":2}})",
            with(standard, [](Model& m) { m.role = 2; }), {}},
           {"reserved account keeps its role, the rest applies", admin,
            R"({"info":{"role":1,"locked":true,"password_update_granted":true}})",
            with(admin, [](Model& m) { m.locked = true; m.password_update_granted = true; }),
            {"account locked|account locked state changed from unlocked  to locked", "password update granted"}},
           {"all, in order", standard,
            R"({"info":{"role":2,"password_update_granted":true,"failed_login_count":0,"password_update_requested":true,"locked":true,"password_last_updated":"2020-01-01T00:00:00Z"}})",
            with(standard,
                 [](Model& m) {
                   // The body also sets password_last_updated, but the expected row leaves it
                   // untouched. The events come in a fixed order (lock, request, grant, role), not
                   // in the body's key order.
                   m.role = 2;
                   m.password_update_granted = true;
                   m.failed_login_count = 0;
                   m.failed_login_lockout_start.reset();
                   m.password_update_requested = true;
                   m.locked = true;
                 }),
            {"account locked|account locked state changed from unlocked  to locked", "password update requested",
             "password update granted", "changed role|changed role from standard user  to admin"}},
       }) {
    // ActiveModel wraps the starting row, and values() gives the row with the changes applied, so
    // each case compares the whole model.
    kx_entity::user::ActiveModel changes{c.row};
    auto response = user::info::update_user_model(edit(c.body), changes);
    EXPECT_EQ(changes.values(), c.expected) << c.name;
    std::vector<std::string> events;
    for (const auto& event : response.log_events) {
      // std::get throws if an event is not a UserLogEvent. Every event here must also carry the
      // row's id 5.
      const auto& e = std::get<log_event::UserLogEvent>(event);
      EXPECT_EQ(e.user_id, 5) << c.name;
      events.push_back(std::string(log_event::user::display_text(e.kind)) + (e.detail ? "|" + *e.detail : ""));
    }
    EXPECT_EQ(events, c.events) << c.name;
    // None of these edits produces an error response, including no-op and ignored values.
    EXPECT_EQ(response.response, std::nullopt);
  }
}

// update_user writes the row, then queues one job per event. When the write fails or no queue is
// given, nothing is queued, and an unknown id fails with record_not_found.
TEST(UserEdit, TheRowIsWrittenBeforeItsEventsAreQueued) {
  Database database;
  auto& db = database.db();
  const auto ann = insert_user(db, "ann");
  std::vector<JobRecord> jobs;
  const JobQueueHandle queue([&](JobRecord job) { jobs.push_back(std::move(job)); });

  auto stored = user::info::update_user(edit(R"({"info":{"locked":true,"role":2}})"), ann.id, &queue, db);
  ASSERT_TRUE(stored.has_value()) << kx_app_lib::error::debug_string(stored.error());
  EXPECT_EQ(stored->locked, true);
  EXPECT_EQ(stored->role, 2);
  EXPECT_EQ(user::get_user_by_id_from_db(ann.id, db).value(), stored.value());
  ASSERT_EQ(jobs.size(), 2u);
  // The second job is the role change, so the lock event was queued first. Each job's arguments
  // serialise the event with its kind name and detail.
  EXPECT_EQ(jobs[1].arguments, R"({"User":{"user_id":)" + std::to_string(ann.id) +
                                   R"(,"kind":"ChangedRole","detail":"changed role from standard user  to admin"}})");

  // Without a queue the events are dropped; the row is still written.
  auto unqueued = user::info::update_user(edit(R"({"info":{"locked":false}})"), ann.id, nullptr, db);
  ASSERT_TRUE(unqueued.has_value());
  EXPECT_EQ(unqueued->locked, false);
  EXPECT_EQ(jobs.size(), 2u);

  // A write that fails queues nothing.
  ASSERT_TRUE(
      db.execute("CREATE TRIGGER no_edit BEFORE UPDATE ON user BEGIN SELECT RAISE(ABORT, 'no edit'); END").has_value());
  // The trigger aborts every user update, so the write fails and the job count stays at two.
  auto failed = user::info::update_user(edit(R"({"info":{"locked":true}})"), ann.id, &queue, db);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(jobs.size(), 2u);

  auto missing = user::info::update_user(edit(R"({"info":{}})"), 999, &queue, db);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(db_error_of(missing.error()), kx_db::record_not_found("user with id 999 not found"));
}

TEST(UserEdit, ANewPasswordIsHashedStampedAndClearsTheResetFlags) {
  Database database;
  auto& db = database.db();
  TestClock time;
  auto ann = insert_user(db, "ann");
  // Both reset flags are set first, so clearing them on a new password is visible.
  ASSERT_TRUE(
      db.execute("UPDATE user SET password_update_requested = 1, password_update_granted = 1 WHERE id = ?", {ann.id})
          .has_value());
  std::vector<JobRecord> jobs;
  const JobQueueHandle queue([&](JobRecord job) { jobs.push_back(std::move(job)); });
  // The account is looked up by username. The stored hash must verify the new password, and the
  // change time comes from the injected clock.
  auto stored = user::info::update_user_password("ann", "n3w-Password", &queue, db, time.clock());
  ASSERT_TRUE(stored.has_value()) << kx_app_lib::error::debug_string(stored.error());
  EXPECT_EQ(kx_util::password::check_password("n3w-Password", stored->password_hash), true);
  EXPECT_EQ(stored->password_last_updated, time.now());
  EXPECT_EQ(stored->password_update_requested, false);
  EXPECT_EQ(stored->password_update_granted, false);
  ASSERT_EQ(jobs.size(), 1u);
  // A password change queues a ChangedPassword event with a null detail.
  EXPECT_EQ(jobs[0].arguments,
            R"({"User":{"user_id":)" + std::to_string(ann.id) + R"(,"kind":"ChangedPassword","detail":null}})");

  auto missing = user::info::update_user_password("nobody", "x", &queue, db, time.clock());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(db_error_of(missing.error()), kx_db::record_not_found("user with username 'nobody' not found"));
}

// The body parser applies these rules. A time with a +01:00 offset becomes UTC, so 03:04:05 is
// stored as 02:04:05. A negative failed-login count and an unknown key "x" are accepted. A missing
// info object, a role of 256, a locked value given as a number and a role given as a string are
// all refused.
TEST(UserEdit, TheBodyReadsItsFieldsAndRefusesBadValues) {
  auto full = kx_json::from_text<user::info::SetUserInfoRequestPayload>(
      R"({"info":{"locked":true,"password_last_updated":"2024-01-02T03:04:05+01:00","role":2,"failed_login_count":-1,"x":1}})");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->info.role, 2);
  EXPECT_EQ(full->info.failed_login_count, -1);
  EXPECT_EQ(full->info.password_last_updated,
            Time{std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 2h + 4min + 5s});
  for (const char* bad : {R"({})", R"({"info":{"role":256}})", R"({"info":{"locked":1}})", R"({"info":{"role":"2"}})"}) {
    EXPECT_FALSE(kx_json::from_text<user::info::SetUserInfoRequestPayload>(bad).has_value()) << bad;
  }
}

// Three accounts with roles 2, 1 and 3 are listed through parse_user_query_params. Every page
// reports a total of 3.
TEST(UserList, PagesOfAccountsWithoutHashes) {
  Database database;
  auto& db = database.db();
  const auto carl = insert_user(db, "carl", 2);
  const auto ann = insert_user(db, "ann", 1);
  const auto bob = insert_user(db, "bob", 3);
  using kx_app_lib::web::pagination::PaginationRequestQuery;
  const auto names = [&](std::optional<PaginationRequestQuery> query) {
    auto page = user::get_users(user::parse_user_query_params(query), db);
    EXPECT_TRUE(page.has_value()) << kx_db::to_string(page.error());
    EXPECT_EQ(page->second, 3);
    std::vector<std::string> out;
    for (const auto& row : page->first) out.push_back(*row.username);
    return out;
  };
  using V = std::vector<std::string>;
  // With no query the names come back as carl, bob, ann.
  EXPECT_EQ(names(std::nullopt), (V{"carl", "bob", "ann"}));
  // Sorting by "role" gives roles 1, 2, 3, that is ann, carl, bob. The capitalised "Role" does not
  // sort by role and returns the names in ascending order.
  EXPECT_EQ(names(PaginationRequestQuery{{}, {}, "role", 0, {}}), (V{"ann", "carl", "bob"}));
  EXPECT_EQ(names(PaginationRequestQuery{{}, {}, "Role", 0, {}}), (V{"ann", "bob", "carl"}));
  // Page 2 is empty, since all three rows fit on the first page.
  EXPECT_EQ(names(PaginationRequestQuery{2, {}, {}, {}, {}}), V{});
  auto page = user::get_users(user::parse_user_query_params(std::nullopt), db);
  ASSERT_TRUE(page.has_value());
  // Listed rows are ModelSmall, built from the full model without its hash, and the first entry
  // equals carl's small form.
  EXPECT_EQ(page->first[0], kx_entity::user::ModelSmall::from(carl));
  (void)ann;
  (void)bob;
}

}  // namespace
}  // namespace user_test
