/*
 * Holds the stored schema, written out by hand, in the form create_table_statement builds minus
 * "IF NOT EXISTS". Each StoredTable keeps only its column list after id and whether it has the
 * user foreign key. stored_sql joins those with the shared id and foreign-key texts. The index
 * pairs and the add-column text give the expected forms of the other two kinds of statement.
 */
#pragma once
// The schema as it must be stored, written out by hand: the creation statements as SQLite keeps
// them (without "IF NOT EXISTS"), in creation order, and the four index statements.

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kx_entity::test_schema {

// This starts with ", " so it can follow the last column directly.
inline constexpr std::string_view kForeignKey =
    ", FOREIGN KEY (\"user_id\") REFERENCES \"user\" (\"id\") ON DELETE NO ACTION ON UPDATE NO ACTION";
// The id column as column_definition writes the primary key.
inline constexpr std::string_view kId = "\"id\" integer NOT NULL PRIMARY KEY";

struct StoredTable {
  std::string_view name;
  std::string_view columns;  // after the id column
  bool foreign_key;

  // For user_settings this gives: CREATE TABLE "user_settings" ( "id" integer NOT NULL PRIMARY
  // KEY, "user_id" integer, FOREIGN KEY ... ON UPDATE NO ACTION ). The name is quoted without
  // doubling, so it must not contain a quote.
  std::string stored_sql() const {
    return "CREATE TABLE \"" + std::string(name) + "\" ( " + std::string(kId) + std::string(columns) +
           (foreign_key ? std::string(kForeignKey) : std::string()) + " )";
  }
};

// The tables are alphabetical, as in kTables. JSON and time columns are stored as text, flags and
// bytes as integer, and recordable's timestamp as integer. Only app_settings and user have no
// foreign key.
inline constexpr std::array<StoredTable, 10> kStoredTables{{
    {"app_settings",
     ", \"registration_code\" text, \"cycle_registration_code\" integer, \"password_expiration_days\" integer, "
     "\"allowed_failed_login_attempts\" integer, \"failed_login_lockout_min\" integer, \"log_file_purge_days\" integer, "
     "\"time_sync_address\" text",
     false},
    {"layout",
     ", \"name\" text, \"layout\" text, \"description\" text, \"timestamp\" text, \"public\" integer, \"user_id\" integer",
     true},
    {"log_event", ", \"kind\" integer, \"event\" text, \"detail\" text, \"timestamp\" text, \"user_id\" integer", true},
    {"pid", ", \"name\" text, \"pid\" text, \"description\" text, \"timestamp\" text, \"public\" integer, \"user_id\" integer",
     true},
    {"recipe",
     ", \"name\" text, \"code\" text, \"setup\" text, \"sandbox_data\" text, \"description\" text, \"timestamp\" text, "
     "\"public\" integer, \"user_id\" integer, \"layout\" text",
     true},
    {"recordable", ", \"device_id\" integer, \"user_id\" integer, \"name\" text, \"timestamp\" integer, \"value\" text",
     true},
    {"setup",
     ", \"name\" text, \"setup\" text, \"sandbox_data\" text, \"description\" text, \"timestamp\" text, \"public\" integer, "
     "\"user_id\" integer",
     true},
    {"user",
     ", \"created_at\" text, \"locked\" integer, \"username\" text, \"email\" text, \"password_hash\" text, "
     "\"password_last_updated\" text, \"password_update_requested\" integer, \"password_update_granted\" integer, "
     "\"failed_login_count\" integer, \"failed_login_lockout_start\" text, \"role\" integer",
     false},
    {"user_permissions",
     ", \"can_update_application\" integer, \"can_modify_hub_datetime\" integer, \"can_delete_recipe_logs\" integer, "
     "\"can_download_recipe_logs\" integer, \"can_modify_recipes\" integer, \"can_modify_libraries\" integer, "
     "\"user_id\" integer",
     true},
    {"user_settings", ", \"user_id\" integer", true},
}};

// The name and expected statement for each index of recordable, in the same order as kIndexes.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStoredIndexes{{
    {"idx-recordable-device_id", "CREATE INDEX \"idx-recordable-device_id\" ON \"recordable\" (\"device_id\")"},
    {"idx-recordable-user_id", "CREATE INDEX \"idx-recordable-user_id\" ON \"recordable\" (\"user_id\")"},
    {"idx-recordable-name", "CREATE INDEX \"idx-recordable-name\" ON \"recordable\" (\"name\")"},
    {"idx-recordable-timestamp", "CREATE INDEX \"idx-recordable-timestamp\" ON \"recordable\" (\"timestamp\")"},
}};

// The expected statement for adding time_sync_address to app_settings, which is also the last
// column of that stored table.
inline constexpr std::string_view kAddColumn = "ALTER TABLE \"app_settings\" ADD COLUMN \"time_sync_address\" text";

}  // namespace kx_entity::test_schema
