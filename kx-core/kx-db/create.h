#pragma once
// Making sure the application database exists with its schema, once, at start-up, before any
// other part of the hub opens it. Everything is logged under the target "kx_db"; only the two
// failures that leave the hub without a database stop the start-up.

#include <expected>
#include <string>
#include <string_view>

#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/column.h"

namespace common::system {
struct SystemSettings;
}  // namespace common::system

namespace kx_db {

struct CreateError {
  enum class Kind : std::uint8_t {
    FolderNotCreated,   // the database's folder could not be created
    ConnectionFailed,   // the database could not be opened
  };
  Kind kind = Kind::ConnectionFailed;
  std::string detail;  // the file-system or database error's text
};

// "Cannot create the database folder: <detail>" or "Unable to connect to database! <detail>".
std::string to_string(const CreateError& error);

// Creates `local` (mode 0750) and an empty `app.db` (mode 0600: it holds password hashes) when
// the file is missing, then creates or verifies the ten tables, adds the migration column and
// creates the four indexes over a connection of its own. A file that cannot be created is
// logged and the start-up goes on.
std::expected<void, CreateError> maybe_create_database(const common::system::SystemSettings& settings);

// The ten tables, the migration column and the four indexes, each step attempted whatever the
// outcome of the ones before.
void create_tables(Connection& db);

// "CREATE TABLE IF NOT EXISTS …" from the description; logs "Created or verified table: <name>"
// or "Error: <error>". An existing table is left as it is.
Result<void> create_table(Connection& db, const kx_entity::TableDef& table);

// "ALTER TABLE … ADD COLUMN …"; the outcome is neither examined nor logged (the column exists
// on every database made by this schema).
void add_column_if_not_exists(Connection& db, std::string_view table, const kx_entity::ColumnDef& column);

// "CREATE INDEX …" on one column of "recordable"; logs "Created index <name> on table
// recordable" or warns "Error creating index: <error>" (every start after the first).
Result<void> create_index(Connection& db, std::string_view index, std::string_view column);

}  // namespace kx_db
