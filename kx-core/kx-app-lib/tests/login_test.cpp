/*
 * Tests the login rules in two ways: first as pure functions over a user model, settings and a
 * fixed clock, then as full authentication against a test database. The rule tests build a Model
 * and a Settings value through settings_with and call user_can_login or password_has_expired
 * directly. The fixture tests insert ann with password "right" and create the default settings in
 * SetUp. They then drive authenticate_full through login() with a TestClock that tests advance,
 * and read results back through row() and details(). A last test runs eight threads through a
 * connection pool to check that attempt counting stays exact under concurrent failures.
 */
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/user/login.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-entity/log_event.h"

namespace login_test {
namespace {

using namespace kx_app_lib::db;
using kx_app_lib::error::ResponseCode;
using kx_app_lib::testing::code_of;
using kx_app_lib::testing::count_rows;
using kx_app_lib::testing::db_error_of;
using kx_app_lib::testing::insert_user;
using kx_app_lib::testing::kEpoch;
using kx_app_lib::testing::TestClock;
using kx_db::testing::Database;
using kx_entity::Time;
using kx_entity::user::Model;
using Settings = kx_entity::app_settings::Model;
using namespace std::chrono_literals;

// Starts from the new_cfr21 settings and replaces the three login limits with the arguments, even
// when an argument is nullopt. A nullopt therefore clears that limit, which the tests use to mean
// no expiry, no attempt limit or no lock-out length.
Settings settings_with(std::optional<std::int32_t> expiry_days, std::optional<std::int32_t> attempts,
                       std::optional<std::int32_t> lockout_min) {
  Settings s = kx_entity::app_settings::Model::new_cfr21("code");
  s.password_expiration_days = expiry_days;
  s.allowed_failed_login_attempts = attempts;
  s.failed_login_lockout_min = lockout_min;
  return s;
}

// Each case fixes a lock flag, a stored lock-out start, a lock-out length in minutes and the
// current time. Every refusal must carry UserAccountLocked. With 5 minutes the lock-out lasts
// 300s, so start + 300s - 1ns is refused and start + 300s is allowed: the end of the lock-out is
// exclusive.
TEST(LoginRules, LockOutEndsExactlyWhenItsLengthHasPassed) {
  struct Case {
    const char* name;
    std::optional<bool> locked;
    std::optional<Time> start;
    std::optional<std::int32_t> minutes;
    Time now;
    bool allowed;
  };
  const Time start = kEpoch;
  // kLast is the largest representable Time. With INT32_MAX minutes the lock-out end would lie
  // past it, so the end saturates there: kLast - 1ns is still refused and kLast is allowed.
  constexpr Time kLast{std::chrono::nanoseconds{INT64_MAX}};
  for (const Case& c : {
           // A set locked flag refuses whatever the stored start or elapsed time, and an absent
           // flag counts as unlocked. Zero or negative minutes turn the timed lock-out off, but a
           // clock earlier than a stored start is still refused even with zero minutes.
           Case{"no lock-out", false, std::nullopt, 5, start, true},
           Case{"locked", true, std::nullopt, 5, start, false},
           Case{"locked, lock-out long over", true, start, 5, start + 1h, false},
           Case{"lock state absent", std::nullopt, std::nullopt, 5, start, true},
           Case{"at the start", false, start, 5, start, false},
           Case{"a nanosecond before the end", false, start, 5, start + 300s - 1ns, false},
           Case{"exactly at the end", false, start, 5, start + 300s, true},
           Case{"after the end", false, start, 5, start + 301s, true},
           Case{"no lock-out length: a stored start has no effect", false, start, std::nullopt, start, true},
           Case{"zero minutes", false, start, 0, start, true},
           Case{"negative minutes count as none", false, start, -5, start, true},
           Case{"clock set back before the start", false, start, 5, start - 1h, false},
           Case{"clock set back, no length", false, start, 0, start - 1s, false},
           Case{"the longest lock-out saturates", false, start, INT32_MAX, kLast - 1ns, false},
           Case{"the longest lock-out ends at the clock's end", false, start, INT32_MAX, kLast, true},
       }) {
    Model user;
    user.locked = c.locked;
    user.failed_login_lockout_start = c.start;
    // Expiry stays at 365 days and attempts at 5, so only the lock-out length and the clock vary
    // between cases.
    const auto result = user::auth::user_can_login(user, settings_with(365, 5, c.minutes), UtcClock::fixed(c.now));
    EXPECT_EQ(result.has_value(), c.allowed) << c.name;
    if (!result) {
      EXPECT_EQ(code_of(result.error()), ResponseCode::UserAccountLocked) << c.name;
    }
  }
}

// Expiry is strict. A password set at kEpoch with 365 days is still valid at exactly set + 365
// days and expired one nanosecond later. A missing expiry setting, a password that was never set,
// or a clock earlier than the set time never expire. Negative days expire at once, and the
// INT32_MAX and INT32_MIN extremes are checked at the ends of the clock's range without expiring.
TEST(LoginRules, PasswordsExpireAfterTheirAgeToTheNanosecond) {
  struct Case {
    const char* name;
    std::optional<Time> updated;
    std::optional<std::int32_t> days;
    Time now;
    bool expired;
  };
  const Time set = kEpoch;
  for (const Case& c : {
           Case{"365 days to the nanosecond", set, 365, set + std::chrono::days{365}, false},
           Case{"one nanosecond later", set, 365, set + std::chrono::days{365} + 1ns, true},
           Case{"no expiry setting", set, std::nullopt, set + std::chrono::days{5000}, false},
           Case{"never set", std::nullopt, 365, set + std::chrono::days{5000}, false},
           Case{"zero days", set, 0, set + 1ns, true},
           Case{"zero days, same instant", set, 0, set, false},
           Case{"clock set back", set, 365, set - 1h, false},
           Case{"negative days: expired at once", set, -1, set, true},
           Case{"the most days never expire within the clock's range", set, INT32_MAX,
                Time{std::chrono::nanoseconds{INT64_MAX}}, false},
           Case{"the fewest days", set, INT32_MIN, Time{std::chrono::nanoseconds{INT64_MIN}}, false},
       }) {
    Model user;
    user.password_last_updated = c.updated;
    EXPECT_EQ(user::auth::password_has_expired(user, settings_with(c.days, 5, 5), UtcClock::fixed(c.now)), c.expired)
        << c.name;
  }
}

// Members initialize in declaration order, so db refers to the fresh database before insert_user
// adds ann, whose id row() reads back. Each test gets its own database and clock.
struct LoginFixture : ::testing::Test {
  Database database;
  kx_db::Connection& db = database.db();
  TestClock time;
  Model ann = insert_user(db, "ann", 1, "right");

  void SetUp() override {
    // The defaults: 365 days, 5 attempts, 5 minutes.
    ASSERT_TRUE(app_settings::get_or_create_app_settings(db, "code").has_value());
  }

  // Authenticates through the full path with settings code "code" and the fixture's TestClock, so
  // time.advance moves the clock that this call sees.
  kx_app_lib::error::Result<Model> login(const char* password, const char* name = "ann") {
    return user::auth::authenticate_full(name, password, db, "code", time.clock());
  }
  // The first value() requires the query to succeed, and the second requires the row to exist.
  Model row() { return user::get_user_by_id_from_db(ann.id, db).value().value(); }
  // Gives each log_event row as its event text plus "|detail" when a detail is stored, in id
  // order, so a test can compare the whole audit trail at once.
  std::vector<std::string> details() {
    auto rows = kx_db::fetch_all<kx_entity::log_event::Model>(db, "SELECT * FROM log_event ORDER BY id");
    std::vector<std::string> out;
    for (const auto& r : rows.value()) out.push_back(*r.event + (r.detail ? "|" + *r.detail : ""));
    return out;
  }
};

// Four failures stay below the default limit of 5, and each is logged with its count out of 5. The
// right password then resets failed_login_count to 0, logs "login", and leaves exactly one
// user_permissions row and one user_settings row.
TEST_F(LoginFixture, FourWrongThenRightSucceedsAndResetsTheCount) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::InvalidPassword);
  EXPECT_EQ(row().failed_login_count, 4);
  auto ok = login("right");
  ASSERT_TRUE(ok.has_value()) << kx_app_lib::error::debug_string(ok.error());
  EXPECT_EQ(ok->id, ann.id);
  EXPECT_EQ(row().failed_login_count, 0);
  const std::vector<std::string> expected{
      "failed login attempt|failed login 1 of 5 allowed attempts", "failed login attempt|failed login 2 of 5 allowed attempts",
      "failed login attempt|failed login 3 of 5 allowed attempts", "failed login attempt|failed login 4 of 5 allowed attempts",
      "login"};
  EXPECT_EQ(details(), expected);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user_permissions"), 1);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM user_settings"), 1);
}

// The fifth failure reaches the limit: the count returns to 0, the lock-out start is stamped with
// the current time, and the last event records that the allowed attempts were exceeded. For the
// next 300s both right and wrong passwords are refused without touching the row or the log.
TEST_F(LoginFixture, TheFifthWrongPasswordLocksOutForFiveMinutes) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::InvalidPassword);
  Model locked_out = row();
  EXPECT_EQ(locked_out.failed_login_count, 0);
  EXPECT_EQ(locked_out.failed_login_lockout_start, time.now());
  EXPECT_EQ(details().back(), "allowed login attempts exceeded|failed login 5 of 5 allowed attempts");

  time.advance(300s - 1ns);
  EXPECT_EQ(code_of(login("right").error()), ResponseCode::UserAccountLocked);
  EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::UserAccountLocked);
  EXPECT_EQ(row(), locked_out);  // refusals write nothing
  EXPECT_EQ(details().size(), 5u);

  // Reaching exactly start + 300s ends the lock-out, and the successful login that follows clears
  // the stored start.
  time.advance(1ns);
  ASSERT_TRUE(login("right").has_value());
  EXPECT_EQ(row().failed_login_lockout_start, std::nullopt);
}

// A locked flag refuses before any counting or logging takes place. A NULL hash and an unknown
// name give record-not-found errors, and names match case-sensitively, so "ANN" is unknown. A
// stored hash that cannot be parsed surfaces as a PasswordHasher error.
TEST_F(LoginFixture, LockedAccountsMissingUsersAndPasswordsAndExpiry) {
  ASSERT_TRUE(db.execute("UPDATE user SET locked = 1 WHERE id = ?", {ann.id}).has_value());
  EXPECT_EQ(code_of(login("right").error()), ResponseCode::UserAccountLocked);
  EXPECT_EQ(row().failed_login_count, 0);
  EXPECT_TRUE(details().empty());
  ASSERT_TRUE(db.execute("UPDATE user SET locked = 0, password_hash = NULL WHERE id = ?", {ann.id}).has_value());
  EXPECT_EQ(db_error_of(login("right").error()), kx_db::record_not_found("User password not set."));
  EXPECT_EQ(db_error_of(login("right", "nobody").error()), kx_db::record_not_found("User not found."));
  EXPECT_EQ(db_error_of(login("right", "ANN").error()), kx_db::record_not_found("User not found."));

  ASSERT_TRUE(db.execute("UPDATE user SET password_hash = 'pbkdf2:sha256:x$y' WHERE id = ?", {ann.id}).has_value());
  auto bad_hash = login("right");
  ASSERT_FALSE(bad_hash.has_value());
  EXPECT_EQ(bad_hash.error().variant_name(), "PasswordHasher");

  // A valid hash with a last-updated time 366 days before kEpoch puts the password past the
  // default 365-day expiry.
  ASSERT_TRUE(db.execute("UPDATE user SET password_hash = ?, password_last_updated = ? WHERE id = ?",
                         {kx_app_lib::testing::cheap_hash("right"), kEpoch - std::chrono::days{366}, ann.id})
                  .has_value());
  EXPECT_EQ(code_of(login("right").error()), ResponseCode::PasswordExpired);
  EXPECT_TRUE(details().empty());  // nothing written
  // A wrong password on an expired account gives InvalidPassword, so expiry is reported only once
  // the password has matched.
  EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::InvalidPassword);
}

// A refusal costs one password check whether or not the name exists, so the time of the answer
// does not tell which names do.
TEST_F(LoginFixture, EveryNameIsRefusedAfterOnePasswordCheck) {
  // has_hash false clears ann's stored hash before the attempt. against_dummy says whether the
  // single check should run against dummy_password_hash rather than against a stored hash.
  struct Case {
    const char* name;
    bool has_hash;
    bool against_dummy;
  };
  // The cleared hash persists between cases, which is why the no-hash case for ann comes last.
  for (const Case& c : {Case{"ann", true, false}, Case{"nobody", true, true}, Case{"ann", false, true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.has_hash ? "" : ", no hash"));
    if (!c.has_hash) {
      ASSERT_TRUE(db.execute("UPDATE user SET password_hash = NULL WHERE id = ?", {ann.id}));
    }
    std::vector<std::optional<std::string>> checked;
    // Records the stored hash passed to each call, then returns the real check_password result
    // unchanged.
    const user::auth::PasswordCheck counting = [&](std::string_view password, const std::optional<std::string>& stored) {
      checked.push_back(stored);
      return kx_util::password::check_password(password, stored);
    };
    EXPECT_FALSE(user::auth::authenticate_full(c.name, "wrong", db, "code", time.clock(), counting));
    // A known name, an unknown name and a name without a hash all cost exactly one check.
    ASSERT_EQ(checked.size(), 1U);
    EXPECT_EQ(checked[0] == user::auth::dummy_password_hash(), c.against_dummy);
  }
  // The dummy costs what a stored hash costs.
  const auto& dummy = user::auth::dummy_password_hash();
  ASSERT_TRUE(dummy);
  // The dummy hash uses the same pbkdf2 sha256 scheme and iteration count as stored hashes.
  EXPECT_TRUE(dummy->starts_with("pbkdf2:sha256:" + std::to_string(kx_util::password::kIterations) + "$"));
}

// With the attempt limit set to NULL, failures keep counting and are logged as "failed login N"
// with no limit shown, and no lock-out start is ever stored.
TEST_F(LoginFixture, WithoutALimitFailuresCountForeverAndNeverLockOut) {
  ASSERT_TRUE(db.execute("UPDATE app_settings SET allowed_failed_login_attempts = NULL").has_value());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::InvalidPassword);
  EXPECT_EQ(row().failed_login_count, 7);
  EXPECT_EQ(row().failed_login_lockout_start, std::nullopt);
  EXPECT_EQ(details().back(), "failed login attempt|failed login 7");
  // Starting the count at INT32_MAX shows that one more failure leaves it there instead of
  // wrapping.
  ASSERT_TRUE(db.execute("UPDATE user SET failed_login_count = 2147483647 WHERE id = ?", {ann.id}).has_value());
  EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::InvalidPassword);
  EXPECT_EQ(row().failed_login_count, 2147483647);  // saturates
}

// A limit of 0 means the very first failure exceeds it and starts a lock-out, so the right
// password is refused afterwards.
TEST_F(LoginFixture, ALimitOfZeroLocksOutOnTheFirstFailure) {
  ASSERT_TRUE(db.execute("UPDATE app_settings SET allowed_failed_login_attempts = 0").has_value());
  EXPECT_EQ(code_of(login("wrong").error()), ResponseCode::InvalidPassword);
  EXPECT_EQ(details().back(), "allowed login attempts exceeded|failed login 1 of 0 allowed attempts");
  EXPECT_EQ(code_of(login("right").error()), ResponseCode::UserAccountLocked);
}

// Eight threads, each on its own pooled connection, send four wrong passwords against a limit of
// 12. Exactly 12 attempts must count as InvalidPassword, and the other 20 must be refused as
// locked. The log must hold failed-attempt events numbered 1 to 11 once each and a single exceeded
// event. The user must end with a count of 0 and a lock-out start of kEpoch.
TEST(LoginConcurrency, ParallelWrongPasswordsEachCountAndLockOutAtTheLimit) {
  Database database;
  const auto ann = insert_user(database.db(), "ann", 1, "right");
  ASSERT_TRUE(app_settings::get_or_create_app_settings(database.db(), "code").has_value());
  ASSERT_TRUE(database.db().execute("UPDATE app_settings SET allowed_failed_login_attempts = 12").has_value());
  auto pool = kx_db::Pool::open(database.file());
  ASSERT_TRUE(pool.has_value());
  constexpr int kCallers = 8;
  constexpr int kAttemptsEach = 4;  // 32 attempts against a limit of 12
  // The barrier releases the threads only after every one holds a connection, so their attempts
  // overlap as much as possible.
  std::barrier start(kCallers);
  std::vector<std::vector<std::optional<ResponseCode>>> codes(kCallers);
  std::vector<std::thread> threads;
  // A fixed clock means no time passes, so the lock-out stays active for every attempt made after
  // it begins.
  const UtcClock clock = UtcClock::fixed(kEpoch);
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      auto db = pool->acquire();
      ASSERT_TRUE(db.has_value());
      start.arrive_and_wait();
      for (int k = 0; k < kAttemptsEach; ++k) {
        auto result = user::auth::authenticate_full("ann", "wrong", **db, "code", clock);
        // A success is stored as nullopt and counted below as an unexpected outcome.
        codes[i].push_back(result ? std::nullopt : code_of(result.error()));
      }
    });
  }
  for (auto& t : threads) t.join();
  int invalid = 0;
  int locked = 0;
  for (const auto& list : codes) {
    for (const auto& code : list) {
      if (code == ResponseCode::InvalidPassword) ++invalid;
      else if (code == ResponseCode::UserAccountLocked) ++locked;
      else ADD_FAILURE() << "unexpected outcome";
    }
  }
  // Every counted attempt has its event; the lock-out came at the 12th, after which nothing counts.
  EXPECT_EQ(invalid, 12);
  EXPECT_EQ(locked, kCallers * kAttemptsEach - 12);
  auto& db = database.db();
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event WHERE event = 'failed login attempt'"), 11);
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event WHERE event = 'allowed login attempts exceeded'"), 1);
  for (int n = 1; n <= 11; ++n) {
    EXPECT_EQ(count_rows(db, "SELECT count(*) FROM log_event WHERE detail = 'failed login " + std::to_string(n) +
                                 " of 12 allowed attempts'"),
              n == 12 ? 0 : 1)
        << n;
  }
  const auto row = user::get_user_by_id_from_db(ann.id, db).value().value();
  EXPECT_EQ(row.failed_login_count, 0);
  EXPECT_EQ(row.failed_login_lockout_start, kEpoch);
}

}  // namespace
}  // namespace login_test
