/*
 * Tests the single-row app settings store, with a fresh test database for each test or loop round
 * so that no state carries over. get_or_create_app_settings creates the row on first use.
 * update_app_settings applies parsed JSON edit requests to it. get_app_settings_from_db reads it
 * back. The registration-code checks and code cycling are tested on top of that row, a race of
 * pooled connections covers concurrent first reads, and edit-request parsing is pinned to its
 * exact error texts.
 */
#include <algorithm>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/user/registration_code.h"
#include "kx-core/kx-app-lib/web/system/set_app_settings_json.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-util/password/password.h"

namespace app_settings_test {
namespace {

namespace settings = kx_app_lib::db::app_settings;
using kx_app_lib::db::user::auth::is_valid_registration_code;
using kx_app_lib::web::system::SetAppSettingsRequestPayload;
using kx_db::testing::Database;
using Model = kx_entity::app_settings::Model;

// Falls back to -1 when the count query yields no integer, so a failed query can never pass for an
// empty table or a single row.
std::int64_t row_count(kx_db::Connection& db) {
  return kx_db::fetch_integer(db, "SELECT count(*) FROM \"app_settings\"").value_or(-1);
}

// Bad JSON records a test failure but still returns a default payload, so the calling test goes on
// running instead of stopping here.
SetAppSettingsRequestPayload edit(const char* json) {
  auto request = kx_json::from_text<SetAppSettingsRequestPayload>(json);
  EXPECT_TRUE(request.has_value()) << request.error().text();
  return request.value_or(SetAppSettingsRequestPayload{});
}

// The first read of an empty table gives an empty optional. A later get_or_create with a different
// code must return the stored row untouched, and the direct UPDATE setting purge days to 7 proves
// it re-read the row rather than rebuilding defaults.
TEST(AppSettings, TheFirstReaderCreatesTheDefaultRowOnce) {
  Database database;
  auto& db = database.db();
  EXPECT_EQ(settings::get_app_settings_from_db(db).value(), std::optional<Model>{});

  auto row = settings::get_or_create_app_settings(db, "brindlow");
  ASSERT_TRUE(row.has_value()) << kx_db::to_string(row.error());
  // These default values are the same baseline that the edit cases below start from.
  const Model expected{1, "brindlow", false, 365, 5, 5, 30, std::nullopt};
  EXPECT_EQ(*row, expected);
  EXPECT_EQ(settings::get_app_settings_from_db(db).value(), std::optional<Model>{expected});

  ASSERT_TRUE(db.execute("UPDATE \"app_settings\" SET \"log_file_purge_days\" = 7").has_value());
  auto again = settings::get_or_create_app_settings(db, "other");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->log_file_purge_days, 7);
  EXPECT_EQ(again->registration_code, "brindlow");
  EXPECT_EQ(row_count(db), 1);
}

TEST(AppSettings, TheDefaultRowAsAChangeSetWritesEveryColumn) {
  Database database;
  auto& db = database.db();
  // Inserting the generated default model a second time must fail with a constraint violation;
  // that failure is what holds the table to one row.
  auto stored = settings::create_app_settings(settings::generate_app_settings_model("code"), db);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->id, 1);
  EXPECT_EQ(stored->time_sync_address, std::nullopt);
  auto second = settings::create_app_settings(settings::generate_app_settings_model("code"), db);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(kx_db::is_constraint_violation(second.error()));
}

TEST(AppSettings, TheDefaultCodeIsTheInstallationsSetting) {
  // default_registration_code reads deployment.registration_code, so changing that setting changes
  // the code returned.
  auto defaults = common::system::SystemSettings::defaults();
  EXPECT_EQ(settings::default_registration_code(defaults), "brindlow");
  defaults.deployment.registration_code = "lab-7-code";
  EXPECT_EQ(settings::default_registration_code(defaults), "lab-7-code");
}

TEST(AppSettings, TwoFirstReadersAtOnceBothGetTheOneRow) {
  // Runs five rounds because a race between first readers may not show up in a single run.
  for (int round = 0; round < 5; ++round) {
    Database database;
    auto pool = kx_db::Pool::open(database.file());
    ASSERT_TRUE(pool.has_value());
    constexpr int kReaders = 4;
    // Each thread takes its own pooled connection before the barrier, so all four create calls are
    // released together and overlap as closely as possible.
    std::barrier start(kReaders);
    std::vector<std::optional<kx_db::Result<Model>>> results(kReaders);
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
      threads.emplace_back([&, i] {
        auto db = pool->acquire();
        start.arrive_and_wait();
        results[i] = settings::get_or_create_app_settings(**db, "code-" + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();
    // Whichever reader's code won, every result must carry that same code, and exactly one row may
    // exist afterwards.
    const std::string code = *results[0]->value().registration_code;
    for (const auto& result : results) {
      ASSERT_TRUE(result->has_value()) << kx_db::to_string(result->error());
      EXPECT_EQ(*(*result)->registration_code, code);
    }
    EXPECT_EQ(row_count(**pool->acquire()), 1);
  }
}

TEST(AppSettings, EditsWriteOnlyWhatTheyGive) {
  struct Case {
    const char* name;
    const char* request;
    Model expected;
  };
  // Given keys overwrite the stored value, while null or missing keys keep it. An empty code is
  // stored as no code. A request id of 5 still leaves id 1, and the unknown key colour is ignored.
  // Numbers are not range-checked, so -1 and 0 are stored as given.
  for (const Case& c : {
           Case{"lock-out only", R"j({"app_settings":{"failed_login_lockout_min":10}})j",
                Model{1, "brindlow", false, 365, 5, 10, 30, std::nullopt}},
           Case{"nothing", R"j({"app_settings":{}})j", Model{1, "brindlow", false, 365, 5, 5, 30, std::nullopt}},
           Case{"nulls change nothing", R"j({"app_settings":{"registration_code":null,"log_file_purge_days":null}})j",
                Model{1, "brindlow", false, 365, 5, 5, 30, std::nullopt}},
           Case{"an empty code clears it", R"j({"app_settings":{"registration_code":""}})j",
                Model{1, std::nullopt, false, 365, 5, 5, 30, std::nullopt}},
           Case{"an address, an id and unknown keys",
                R"j({"app_settings":{"id":5,"time_sync_address":"10.0.0.2:9000","colour":"red","cycle_registration_code":true}})j",
                Model{1, "brindlow", true, 365, 5, 5, 30, "10.0.0.2:9000"}},
           Case{"any number", R"j({"app_settings":{"password_expiration_days":-1,"allowed_failed_login_attempts":0}})j",
                Model{1, "brindlow", false, -1, 0, 5, 30, std::nullopt}},
       }) {
    SCOPED_TRACE(c.name);
    Database database;
    // Each case starts from an empty database, so the update also has to create the default row,
    // using "brindlow" as its code, before the edit is applied.
    auto updated = settings::update_app_settings(edit(c.request), database.db(), "brindlow");
    ASSERT_TRUE(updated.has_value()) << kx_db::to_string(updated.error());
    EXPECT_EQ(*updated, c.expected);
    // Reading the row back separately shows that the returned model matches what was actually
    // written.
    EXPECT_EQ(settings::get_app_settings_from_db(database.db()).value(), std::optional<Model>{c.expected});
  }
}

// An empty address is stored as SQL NULL, not as an empty string, which the count of NULL rows
// confirms.
TEST(AppSettings, AnEmptyAddressClearsTheStoredOne) {
  Database database;
  auto& db = database.db();
  ASSERT_TRUE(settings::update_app_settings(edit(R"j({"app_settings":{"time_sync_address":"h:1"}})j"), db, "c"));
  auto cleared = settings::update_app_settings(edit(R"j({"app_settings":{"time_sync_address":""}})j"), db, "c");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->time_sync_address, std::nullopt);
  EXPECT_EQ(kx_db::fetch_integer(db, "SELECT count(*) FROM \"app_settings\" WHERE \"time_sync_address\" IS NULL"), 1);
}

// The expected texts carry line and column positions, so renaming, retyping or nesting any payload
// field differently changes these strings.
TEST(AppSettings, EditRequestsReadStrictlyByKey) {
  struct Case {
    const char* body;
    const char* error;
  };
  for (const Case& c : {
           Case{R"j({"other":1})j", "missing field `app_settings` at line 1 column 11"},
           Case{R"j({"app_settings":{"log_file_purge_days":"30"}})j", "invalid type: string \"30\", expected i32 at line 1 column 43"},
           Case{R"j({"app_settings":5})j", "invalid type: integer `5`, expected struct Model at line 1 column 17"},
           Case{R"j([])j", "invalid length 0, expected struct SetAppSettingsRequestPayload with 1 element at line 1 column 2"},
       }) {
    auto request = kx_json::from_text<SetAppSettingsRequestPayload>(c.body);
    ASSERT_FALSE(request.has_value()) << c.body;
    EXPECT_EQ(request.error().text(), c.error);
  }
}

// Checking a code never creates the row, so with no row every code is rejected. Matching is exact:
// a different case, a prefix, a trailing space or an empty string all fail.
TEST(RegistrationCodes, OnlyTheStoredCodeExactlyIsValid) {
  Database database;
  auto& db = database.db();
  EXPECT_FALSE(is_valid_registration_code("brindlow", db));  // no row yet, and none is created
  EXPECT_EQ(row_count(db), 0);

  ASSERT_TRUE(settings::get_or_create_app_settings(db, "brindlow"));
  struct Case {
    const char* code;
    bool valid;
  };
  for (const Case& c : {Case{"brindlow", true}, Case{"Brindlow", false}, Case{"brindlo", false},
                        Case{"brindlow ", false}, Case{"", false}}) {
    EXPECT_EQ(is_valid_registration_code(c.code, db), c.valid) << c.code;
  }

  ASSERT_TRUE(settings::update_app_settings(edit(R"j({"app_settings":{"registration_code":""}})j"), db, "brindlow"));
  // Once the code is cleared, neither the old code, the empty string nor the text null matches the
  // missing value.
  for (const char* code : {"brindlow", "", "null"}) EXPECT_FALSE(is_valid_registration_code(code, db)) << code;
}

// maybe_cycle_registration_code succeeds as a no-op when there is no row, and it leaves the code
// alone when the flag is false or NULL.
TEST(RegistrationCodes, CyclingReplacesTheCodeOnlyWhenAsked) {
  Database database;
  auto& db = database.db();
  EXPECT_TRUE(settings::maybe_cycle_registration_code(db).has_value());  // no row: nothing to do
  EXPECT_EQ(row_count(db), 0);

  ASSERT_TRUE(settings::get_or_create_app_settings(db, "brindlow"));
  for (const char* flag : {"false", "null"}) {
    ASSERT_TRUE(db.execute(std::string("UPDATE \"app_settings\" SET \"cycle_registration_code\" = ") + flag));
    ASSERT_TRUE(settings::maybe_cycle_registration_code(db).has_value());
    EXPECT_EQ(settings::get_app_settings_from_db(db).value()->registration_code, "brindlow") << flag;
  }

  ASSERT_TRUE(settings::update_app_settings(edit(R"j({"app_settings":{"cycle_registration_code":true}})j"), db, "x"));
  std::string previous = "brindlow";
  // With the flag set, each call replaces the code with a fresh random one and invalidates the
  // previous code. The flag and unrelated fields such as password expiration are kept.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(settings::maybe_cycle_registration_code(db).has_value());
    const auto row = settings::get_app_settings_from_db(db).value().value();
    ASSERT_TRUE(row.registration_code.has_value());
    const std::string& code = *row.registration_code;
    // The code is random, so only its length of 12 and its alphabet are checked, not its value.
    EXPECT_EQ(code.size(), 12u);
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char ch) {
      return kx_util::password::kTokenAlphabet.find(ch) != std::string_view::npos;
    })) << code;
    EXPECT_NE(code, previous);
    EXPECT_FALSE(is_valid_registration_code(previous, db));
    EXPECT_TRUE(is_valid_registration_code(code, db));
    EXPECT_EQ(row.cycle_registration_code, true);
    EXPECT_EQ(row.password_expiration_days, 365);
    previous = code;
  }
}

}  // namespace
}  // namespace app_settings_test
