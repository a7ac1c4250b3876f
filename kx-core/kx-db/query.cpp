/*
 * Reads one integer through a cached statement, stepping only to the first row; any further rows
 * are left unread when the handle gives the statement back to its cache.
 */
#include "kx-core/kx-db/query.h"

namespace kx_db {

Result<std::int64_t> fetch_integer(Connection& db, std::string_view sql, Params params) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(record_not_found("no row was found"));
  auto value = decode_integer(*statement, 0, INT64_MIN, INT64_MAX);
  if (!value) return std::unexpected(decode_error(statement->column_name(0), value.error()));
  // A NULL in the column is a decode error, not a missing row.
  if (!*value) return std::unexpected(decode_error(statement->column_name(0), "Null"));
  return **value;
}

}  // namespace kx_db
