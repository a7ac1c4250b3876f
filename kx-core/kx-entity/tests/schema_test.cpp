/*
 * Checks the SQL that the table definitions produce against the stored schema in test_schema. It
 * also checks identifier quoting, the relations to the user table, and the column layout all
 * tables share. Tables are compared by position, so kTables must list them in the same order as
 * kStoredTables.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "kx-core/kx-entity/schema.h"
#include "kx-core/kx-entity/tables.h"
#include "kx-core/kx-entity/tests/expected_schema.h"

namespace schema_test {
namespace {

using namespace kx_entity;
using test_schema::kStoredIndexes;
using test_schema::kStoredTables;

TEST(Schema, CreationStatementsInCreationOrder) {
  ASSERT_EQ(kTables.size(), kStoredTables.size());
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    SCOPED_TRACE(kStoredTables[i].name);
    EXPECT_EQ(kTables[i]->name, kStoredTables[i].name);
    std::string expected = kStoredTables[i].stored_sql();
    // Stored statements begin with "CREATE TABLE ". The generated form adds "IF NOT EXISTS " right
    // after those 13 characters.
    expected.insert(std::string("CREATE TABLE ").size(), "IF NOT EXISTS ");
    EXPECT_EQ(create_table_statement(*kTables[i]), expected);
  }
}

TEST(Schema, IndexAndAddedColumnStatements) {
  // Only recordable has indexes here. Each index is matched by position to kStoredIndexes, by name
  // and by statement.
  for (std::size_t i = 0; i < recordable::kIndexes.size(); ++i) {
    const auto& index = recordable::kIndexes[i];
    EXPECT_EQ(index.name, kStoredIndexes[i].first);
    EXPECT_EQ(create_index_statement(index.name, recordable::Entity.name, recordable::name(index.column)),
              kStoredIndexes[i].second);
  }
  EXPECT_EQ(add_column_statement(app_settings::Entity.name, app_settings::kAddedColumn), test_schema::kAddColumn);
}

TEST(Schema, IdentifiersAreQuotedWithEmbeddedQuotesDoubled) {
  EXPECT_EQ(quoted_identifier("user"), "\"user\"");
  EXPECT_EQ(quoted_identifier("a\"b"), "\"a\"\"b\"");
}

// A table belongs to user exactly when it has a user_id column, and then through belongs_to_user
// with its own name.
TEST(Schema, RelationsToTheUserTable) {
  for (const TableDef* table : kTables) {
    SCOPED_TRACE(table->name);
    const bool has_user_id = table->find("user_id") != nullptr;
    ASSERT_EQ(table->belongs_to.has_value(), has_user_id);
    if (has_user_id) {
      EXPECT_EQ(*table->belongs_to, belongs_to_user(table->name));
    }
  }
  // kRelations must keep this order, and each entry links user.id to that table's user_id.
  const std::array<std::pair<std::string_view, RelationKind>, 7> expected{{
      {"log_event", RelationKind::HasMany},
      {"recipe", RelationKind::HasMany},
      {"recordable", RelationKind::HasMany},
      {"setup", RelationKind::HasMany},
      {"user_permissions", RelationKind::HasOne},
      {"user_settings", RelationKind::HasOne},
      {"layout", RelationKind::HasMany},
  }};
  ASSERT_EQ(user::kRelations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(user::kRelations[i].to_table, expected[i].first);
    EXPECT_EQ(user::kRelations[i].kind, expected[i].second);
    EXPECT_EQ(user::kRelations[i].from_column, "id");
    EXPECT_EQ(user::kRelations[i].to_column, "user_id");
  }
  EXPECT_TRUE(std::none_of(user::kRelations.begin(), user::kRelations.end(),
                           [](const Relation& r) { return r.to_table == "pid"; }));
}

// Every table starts with the non-nullable primary key, and every later column is nullable. The
// user table has 12 columns, with role last.
TEST(Schema, ColumnNamesAndOrder) {
  EXPECT_EQ(log_event::name(log_event::Column::Timestamp), "timestamp");
  EXPECT_EQ(recipe::kColumns.back().name, "layout");
  EXPECT_EQ(recordable::kColumns[static_cast<std::size_t>(recordable::Column::Timestamp)].kind, ColumnKind::Long);
  EXPECT_EQ(user::kColumnOrder.size(), 12u);
  EXPECT_EQ(user::kColumnOrder[11], user::Column::Role);
  for (const TableDef* table : kTables) {
    EXPECT_EQ(table->columns.front().name, kPrimaryKey);
    EXPECT_FALSE(table->columns.front().nullable);
    EXPECT_TRUE(std::all_of(table->columns.begin() + 1, table->columns.end(), [](const ColumnDef& c) { return c.nullable; }));
  }
}

}  // namespace
}  // namespace schema_test
