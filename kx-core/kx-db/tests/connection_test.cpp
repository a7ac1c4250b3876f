#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-db/transaction.h"
#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-entity/setup.h"
#include "kx-core/kx-entity/user.h"

namespace connection_test {
namespace {

using namespace std::chrono;
using kx_db::testing::Database;
using kx_entity::Value;
namespace log_event = kx_entity::log_event;
namespace user = kx_entity::user;

// A fixed UTC instant whose text form the storage cases compare against.
const kx_entity::Time kNoon = sys_days{year{2024} / 2 / 4} + hours{10} + minutes{20} + seconds{30};

// Expects the statement to prepare, bind and yield at least one row, and returns column 0 of that
// first row as text.
std::string text_of(kx_db::Connection& db, const std::string& sql, kx_db::Params params = {}) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << kx_db::to_string(statement.error());
  EXPECT_TRUE(statement->bind_all(params).has_value());
  EXPECT_EQ(statement->step(), true) << sql;
  return std::string(statement->column_text(0));
}

// Only the username is set; the returned model is the stored row, including the id the database
// chose.
user::Model insert_user(kx_db::Connection& db, const char* name) {
  user::ActiveModel row;
  row.set(&user::Model::username, name);
  auto stored = kx_db::insert(db, row);
  EXPECT_TRUE(stored.has_value()) << kx_db::to_string(stored.error());
  return *stored;
}

TEST(Connections, EnforceForeignKeysAndKeepSqlitesOtherDefaults) {
  Database database;
  auto& db = database.db();
  // SQLite leaves foreign keys off unless a connection turns them on, so 1 shows this connection
  // does; journal mode "delete" and synchronous 2 are SQLite's usual defaults.
  EXPECT_EQ(kx_db::fetch_integer(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(text_of(db, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(kx_db::fetch_integer(db, "PRAGMA synchronous"), 2);
}

TEST(Connections, ForeignKeysRefusedAndAccepted) {
  Database database;
  auto& db = database.db();
  const auto ada = insert_user(db, "ada");

  struct Case {
    const char* name;
    std::optional<std::int32_t> user_id;
    bool accepted;
  };
  // Each case goes into both tables with a user_id column: a NULL reference is accepted, and a
  // dangling id fails as a constraint violation reported as an Execution error.
  for (const Case& c : {Case{"an existing user", ada.id, true}, Case{"no user", std::nullopt, true},
                        Case{"a user that does not exist", ada.id + 100, false}}) {
    for (const kx_entity::TableDef* table : {&log_event::Entity, &kx_entity::setup::Entity}) {
      auto inserted = db.execute("INSERT INTO \"" + std::string(table->name) + "\" (\"user_id\") VALUES (?)",
                                 {Value::of(c.user_id)});
      EXPECT_EQ(inserted.has_value(), c.accepted) << c.name << " in " << table->name;
      if (!inserted) {
        EXPECT_TRUE(kx_db::is_constraint_violation(inserted.error()));
        EXPECT_EQ(inserted.error().kind, kx_db::ErrorKind::Execution);
      }
    }
  }
  // A user that rows refer to cannot be deleted, nor its id changed.
  auto deleted = kx_db::delete_by_id<user::Model>(db, ada.id);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(kx_db::is_constraint_violation(deleted.error()));
  // Changing the referenced user's id is refused as well.
  EXPECT_FALSE(db.execute("UPDATE \"user\" SET \"id\" = 99 WHERE \"id\" = ?", {ada.id}).has_value());
  // A user no row refers to can.
  const auto bob = insert_user(db, "bob");
  // delete_by_id returns the number of rows deleted, here 1.
  EXPECT_EQ(kx_db::delete_by_id<user::Model>(db, bob.id), 1);
}

TEST(Connections, IdsAndTheSchemasLeniency) {
  Database database;
  auto& db = database.db();
  // Seeding id 41 makes the next chosen id 42, one past the largest existing id.
  ASSERT_TRUE(db.execute("INSERT INTO \"log_event\" (\"id\") VALUES (41)").has_value());
  log_event::ActiveModel event;
  auto stored = kx_db::insert(db, event);  // nothing set: every column NULL, the id chosen
  ASSERT_TRUE(stored.has_value()) << kx_db::to_string(stored.error());
  EXPECT_EQ(stored->id, 42);
  EXPECT_EQ(stored->kind, std::nullopt);

  // Setting the taken id 41 explicitly collides with the primary key.
  event.set(&log_event::Model::id, 41);
  auto again = kx_db::insert(db, event);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(kx_db::is_constraint_violation(again.error()));

  // Two users of one name, two permission rows of one user: the schema takes them.
  const auto first = insert_user(db, "same");
  const auto second = insert_user(db, "same");
  EXPECT_NE(first.id, second.id);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(db.execute("INSERT INTO \"user_permissions\" (\"user_id\") VALUES (?)", {first.id}).has_value());
  }
}

// Each case binds one value to ?1 and reads back SQLite's storage class and its text form, joined
// by '|'.
TEST(Connections, StoredValueForms) {
  Database database;
  auto& db = database.db();
  struct Case {
    const char* name;
    Value value;
    const char* type;
    const char* stored;
  };
  for (const Case& c : {
           Case{"true", Value(true), "integer", "1"},
           Case{"false", Value(false), "integer", "0"},
           Case{"whole second", Value(kNoon), "text", "2024-02-04T10:20:30+00:00"},
           Case{"milliseconds", Value(kNoon + 120ms), "text", "2024-02-04T10:20:30.120+00:00"},
           Case{"microseconds", Value(kNoon + 1500us), "text", "2024-02-04T10:20:30.001500+00:00"},
           Case{"nanoseconds", Value(kNoon + 7ns), "text", "2024-02-04T10:20:30.000000007+00:00"},
           Case{"json", Value::json(nlohmann::json::parse(R"({"z": [1, {"b": 2, "a": 1}], "a": "x y"})")), "text",
                R"({"a":"x y","z":[1,{"a":1,"b":2}]})"},
           Case{"byte", Value(std::uint8_t{255}), "integer", "255"},
           Case{"long", Value(std::int64_t{-9007199254740993}), "integer", "-9007199254740993"},
           Case{"null text", Value::null(kx_entity::ColumnKind::Text), "null", ""},
       }) {
    EXPECT_EQ(text_of(db, "SELECT typeof(?1) || '|' || coalesce(CAST(?1 AS text), '')", {c.value}),
              std::string(c.type) + "|" + c.stored)
        << c.name;
  }
}

// outer stays mid-step while each loop runs an inner fetch and prepares the same text again, so
// the cache must hand out separate statements.
TEST(Connections, StatementsAreCachedAndANestedUseGetsItsOwn) {
  Database database;
  auto& db = database.db();
  const std::string sql = "SELECT \"id\" FROM \"user\" ORDER BY \"id\"";
  insert_user(db, "a");
  insert_user(db, "b");
  auto outer = db.prepare(sql);
  ASSERT_TRUE(outer.has_value());
  int rows = 0;
  while (outer->step().value_or(false)) {
    auto inner = kx_db::fetch_all<user::Model>(db, "SELECT * FROM \"user\" ORDER BY \"id\"");
    ASSERT_TRUE(inner.has_value());
    auto same = db.prepare(sql);  // the cached one is busy: a private one
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->step(), true);
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  // Back in the cache, reset, with its parameters cleared.
  auto again = db.prepare(sql);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->step(), true);
  // Reading id 1 shows the cached statement restarted from the first row rather than going on from
  // where outer stopped.
  EXPECT_EQ(again->column_int64(0), 1);
}

// A failed prepare gives a Query error and a failed execute an Execution error; opening a missing
// file gives a Connection error, so open creates no file unless asked.
TEST(Connections, SqlErrorsAreValues) {
  Database database;
  auto& db = database.db();
  auto bad = db.prepare("SELECT x FROM nowhere");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, kx_db::ErrorKind::Query);
  // to_string prefixes the kind's name, while debug_string wraps the quoted message in the kind.
  EXPECT_EQ(kx_db::to_string(bad.error()), "Query Error: no such table: nowhere");
  EXPECT_EQ(kx_db::debug_string(bad.error()), "Query(\"no such table: nowhere\")");
  auto bad_insert = db.execute("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(bad_insert.has_value());
  EXPECT_EQ(bad_insert.error().kind, kx_db::ErrorKind::Execution);
  auto missing = kx_db::Connection::open(database.dir().path() / "none.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, kx_db::ErrorKind::Connection);
}

TEST(Transactions, CommitRollbackAndTheForgottenEnd) {
  Database database;
  auto& db = database.db();
  // -1 marks a failed count, so it can never equal the expected 1.
  auto count = [&] { return kx_db::fetch_integer(db, "SELECT count(*) FROM \"user\"").value_or(-1); };
  {
    auto tx = kx_db::Transaction::begin(db, kx_db::TransactionMode::Immediate);
    ASSERT_TRUE(tx.has_value());
    insert_user(db, "kept");
    ASSERT_TRUE(tx->commit().has_value());
    // A second commit fails because the transaction has already ended.
    EXPECT_FALSE(tx->commit().has_value());
  }
  {
    auto tx = kx_db::Transaction::begin(db);
    insert_user(db, "rolled back");
    ASSERT_TRUE(tx->rollback().has_value());
  }
  {
    // tx is destroyed without commit or rollback; the rows it wrote are gone, so of the three
    // inserts only "kept" is counted.
    auto tx = kx_db::Transaction::begin(db);
    insert_user(db, "dropped");
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace connection_test
