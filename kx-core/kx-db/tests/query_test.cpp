/*
 * Tests how query results are decoded into entity models and how change sets are written.
 * fetch_all, fetch_one and find_by_id map rows onto Model types by column name, optionally with a
 * prefix. A NULL or mistyped value in a field the type requires fails the whole read with a Query
 * error that names the column. insert, update and insert_or_ignore take an ActiveModel whose slots
 * are set, set unchanged or left out. The tests compare exact error texts.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-entity/app_settings.h"
#include "kx-core/kx-entity/layout.h"
#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-entity/recipe.h"
#include "kx-core/kx-entity/setup.h"
#include "kx-core/kx-entity/user.h"

namespace query_test {
namespace {

using namespace std::chrono;
using kx_db::testing::Database;
using kx_entity::Value;
namespace setup = kx_entity::setup;
namespace layout = kx_entity::layout;
namespace user = kx_entity::user;

// A fixed time with whole seconds; the tests add 1500 µs to it to check that sub-second parts
// survive a round trip.
const kx_entity::Time kNoon = sys_days{year{2024} / 2 / 4} + hours{10} + minutes{20} + seconds{30};

// Collapses a result to "read" on success or to its error text, so successes and failures sit in
// one table of strings.
std::string error_text(const auto& result) { return result ? std::string("read") : kx_db::to_string(result.error()); }

TEST(RowRecords, NullInARequiredFieldFailsTheWholeRead) {
  Database database;
  auto& db = database.db();
  // The setup row leaves its public column out and the recipe row stores NULL there, so both rows
  // hold NULL in public.
  ASSERT_TRUE(db.execute_script("INSERT INTO \"setup\" (\"id\", \"name\") VALUES (1, 'no flag');"
                                "INSERT INTO \"recipe\" (\"id\", \"name\", \"public\") VALUES (1, 'r', NULL);"
                                "INSERT INTO \"layout\" (\"id\", \"name\") VALUES (1, 'l');")
                  .has_value());

  // The full model keeps is_public optional, so the same row that the small model refuses is read
  // here as nullopt.
  auto full = kx_db::find_by_id<setup::Model>(db, 1);
  ASSERT_TRUE(full.has_value() && full->has_value());
  EXPECT_EQ((*full)->is_public, std::nullopt);

  struct Case {
    const char* name;
    std::string result;
    const char* expected;
  };
  for (const Case& c : {
           // The recipe table is decoded with the setup small model too; it reads by column name,
           // so it fails on the same NULL public.
           Case{"setup list", error_text(kx_db::fetch_all<setup::ModelSmall>(db, "SELECT * FROM \"setup\"")),
                "Query Error: error occurred while decoding public: Null"},
           Case{"recipe list", error_text(kx_db::fetch_all<setup::ModelSmall>(db, "SELECT * FROM \"recipe\"")),
                "Query Error: error occurred while decoding public: Null"},
           Case{"with a prefix",
                error_text(kx_db::fetch_all<setup::ModelSmall>(
                    db, "SELECT \"id\" AS s_id, \"name\" AS s_name, \"description\" AS s_description, "
                        "\"timestamp\" AS s_timestamp, \"public\" AS s_public, \"user_id\" AS s_user_id FROM \"setup\"",
                    {}, "s_")),
                "Query Error: error occurred while decoding s_public: Null"},
           Case{"layout list", error_text(kx_db::fetch_all<layout::ModelSmall>(db, "SELECT * FROM \"layout\"")), "read"},
           Case{"a null id", error_text(kx_db::fetch_all<layout::ModelSmall>(db, "SELECT NULL AS id, * FROM \"layout\"")),
                "Query Error: error occurred while decoding id: Null"},
           Case{"a missing column", error_text(kx_db::fetch_all<setup::ModelSmall>(db, "SELECT \"id\" FROM \"setup\"")),
                "Query Error: no column found for name: name"},
       }) {
    // The prefix case shows that the decoder looks up the prefixed column and names it in the
    // error. Selecting only id fails on the first absent field, name.
    EXPECT_EQ(c.result, c.expected) << c.name;
  }
}

// Each case stores one malformed log_event row and reads it back. The expected errors place kind
// second, timestamp fifth and user_id sixth in the table's columns.
TEST(RowRecords, StoredValuesThatDoNotFitTheirField) {
  Database database;
  auto& db = database.db();
  struct Case {
    const char* name;
    const char* row;
    const char* expected;
  };
  for (const Case& c : {
           Case{"text in an integer column", "(1, 'seven', NULL, NULL, NULL, NULL)",
                "Query Error: error occurred while decoding kind: mismatched types; expected an integer, found text"},
           Case{"a byte out of range", "(1, 256, NULL, NULL, NULL, NULL)",
                "Query Error: error occurred while decoding kind: out of range integral type conversion attempted: 256 "
                "is not in 0 to 255"},
           Case{"a time that is no time", "(1, NULL, NULL, NULL, 'later', NULL)",
                "Query Error: error occurred while decoding timestamp: invalid date-time: input contains invalid "
                "characters"},
           Case{"a real number as a flag", "(1, NULL, NULL, NULL, NULL, 1.5)",
                "Query Error: error occurred while decoding user_id: mismatched types; expected an integer, found a real "
                "number"},
       }) {
    // Clearing the table first leaves only this case's row, so the read fails on that row alone.
    ASSERT_TRUE(db.execute("DELETE FROM \"log_event\"").has_value());
    // Foreign-key checks are switched off around the insert so that a value in a referencing
    // column need not match an existing row.
    ASSERT_TRUE(db.execute_script(std::string("PRAGMA foreign_keys = OFF; INSERT INTO \"log_event\" VALUES ") + c.row +
                                  "; PRAGMA foreign_keys = ON;")
                    .has_value());
    EXPECT_EQ(error_text(kx_db::fetch_all<kx_entity::log_event::Model>(db, "SELECT * FROM \"log_event\"")), c.expected)
        << c.name;
  }
  // The setup column holds JSON text; a truncated object fails to decode with invalid JSON.
  ASSERT_TRUE(db.execute("INSERT INTO \"setup\" (\"id\", \"setup\") VALUES (5, '{\"a\":')").has_value());
  EXPECT_EQ(error_text(kx_db::find_by_id<setup::Model>(db, 5)),
            "Query Error: error occurred while decoding setup: invalid JSON text");
}

// Both set slots and set_unchanged slots are written on insert; the id is left out, so the
// database assigns 1 to the first row.
TEST(ChangeSetWrites, InsertWritesSetAndUnchangedSlotsAndReturnsTheStoredRow) {
  Database database;
  auto& db = database.db();
  setup::ActiveModel changes;
  changes.set(&setup::Model::name, "bench");
  changes.set(&setup::Model::setup, nlohmann::json{{"b", 1}, {"a", nullptr}});
  changes.set_unchanged(&setup::Model::timestamp, kNoon + 1500us);
  changes.set(&setup::Model::description, std::nullopt);
  changes.set(&setup::Model::is_public, true);
  auto stored = kx_db::insert(db, changes);
  ASSERT_TRUE(stored.has_value()) << kx_db::to_string(stored.error());
  EXPECT_EQ(stored->id, 1);
  EXPECT_EQ(stored->name, "bench");
  // nlohmann::json objects compare by content, so the stored object equals this one whatever order
  // the keys were written in.
  EXPECT_EQ(stored->setup, (nlohmann::json{{"a", nullptr}, {"b", 1}}));
  // The extra 1500 µs must come back exactly, so the stored time keeps at least microsecond
  // precision.
  EXPECT_EQ(stored->timestamp, kNoon + 1500us);
  EXPECT_EQ(stored->is_public, true);
  EXPECT_EQ(stored->sandbox_data, std::nullopt);
  EXPECT_EQ(kx_db::find_by_id<setup::Model>(db, 1).value(), stored.value());

  // The same change set inserted again makes a new row, and insert_id returns its assigned id, 2.
  EXPECT_EQ(kx_db::insert_id(db, changes), 2);
}

TEST(ChangeSetWrites, UpdateWritesOnlyTheSetSlots) {
  Database database;
  auto& db = database.db();
  user::ActiveModel fresh;
  fresh.set(&user::Model::username, "ada");
  fresh.set(&user::Model::failed_login_count, 1);
  fresh.set(&user::Model::locked, false);
  const user::Model row = kx_db::insert(db, fresh).value();

  // Someone else changes the row after it was read.
  ASSERT_TRUE(db.execute("UPDATE \"user\" SET \"email\" = 'a@lab', \"failed_login_count\" = 4").has_value());

  // A change set built from a read row holds that row's values without marking them set; updating
  // it writes nothing and returns the stored row, which shows the outside change to 4.
  user::ActiveModel changes(row);
  auto untouched = kx_db::update(db, changes);  // nothing set: nothing written
  ASSERT_TRUE(untouched.has_value());
  EXPECT_EQ(untouched->failed_login_count, 4);

  changes.set(&user::Model::locked, true);
  changes.set(&user::Model::failed_login_lockout_start, kNoon);
  auto updated = kx_db::update(db, changes);
  ASSERT_TRUE(updated.has_value()) << kx_db::to_string(updated.error());
  EXPECT_EQ(updated->locked, true);
  EXPECT_EQ(updated->failed_login_lockout_start, kNoon);
  EXPECT_EQ(updated->email, "a@lab");        // not in the change set: kept
  EXPECT_EQ(updated->failed_login_count, 4);  // unchanged slot: not written back

  user::ActiveModel gone(row);
  // The unchanged id slot chooses which row to update; no row has id 99, so the update reports
  // RecordNotFound rather than changing nothing silently.
  gone.set_unchanged(&user::Model::id, 99);
  gone.set(&user::Model::locked, true);
  auto missing = kx_db::update(db, gone);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, kx_db::ErrorKind::RecordNotFound);
}

TEST(ChangeSetWrites, InsertOrIgnoreKeepsTheFirstRow) {
  Database database;
  auto& db = database.db();
  kx_entity::app_settings::ActiveModel first(kx_entity::app_settings::Model::new_cfr21("first"));
  kx_entity::app_settings::ActiveModel second(kx_entity::app_settings::Model::new_cfr21("second"));
  // insert_or_ignore returns true when it wrote a row and false when an existing row made it skip
  // the insert.
  EXPECT_EQ(kx_db::insert_or_ignore(db, first), true);
  EXPECT_EQ(kx_db::insert_or_ignore(db, second), false);
  auto row = kx_db::find_by_id<kx_entity::app_settings::Model>(db, 1);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->registration_code, "first");
  // The address was not given to new_cfr21 in either call, so the kept first row has none.
  EXPECT_EQ((*row)->time_sync_address, std::nullopt);
}

TEST(ChangeSetWrites, FetchOneWithoutARowIsRecordNotFound) {
  Database database;
  // fetch_one on an empty table fails with RecordNotFound, unlike find_by_id, which wraps a
  // missing row in an empty optional.
  auto one = kx_db::fetch_one<user::Model>(database.db(), "SELECT * FROM \"user\" WHERE \"id\" = ?", {1});
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(kx_db::to_string(one.error()), "RecordNotFound Error: no row was found");
}

}  // namespace
}  // namespace query_test
