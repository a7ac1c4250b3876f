/*
 * Builds SQL texts for select, insert, update and delete from a table description. Every
 * identifier goes through quoted_identifier, and every value is a "?" placeholder. Column subsets
 * are indexes into table.columns, and their order fixes the order in which values must be bound.
 */
#include "kx-core/kx-db/statements.h"

#include "kx-core/kx-entity/schema.h"

namespace kx_db {

using kx_entity::quoted_identifier;

// An empty table gives an empty string; the separator goes before every name but the first.
std::string column_list(const kx_entity::TableDef& table) {
  std::string out;
  for (const kx_entity::ColumnDef& column : table.columns) {
    if (!out.empty()) out += ", ";
    out += quoted_identifier(column.name);
  }
  return out;
}

std::string select_by_id_statement(const kx_entity::TableDef& table) {
  return "SELECT " + column_list(table) + " FROM " + quoted_identifier(table.name) + " WHERE " +
         quoted_identifier(kx_entity::kPrimaryKey) + " = ? LIMIT 1";
}

std::string insert_statement(const kx_entity::TableDef& table, std::span<const std::size_t> columns, OnConflict conflict,
                             bool returning) {
  std::string out = conflict == OnConflict::Ignore ? "INSERT OR IGNORE INTO " : "INSERT INTO ";
  out += quoted_identifier(table.name);
  // An empty column list is not valid SQL, so DEFAULT VALUES lets every column take its default.
  if (columns.empty()) {
    out += " DEFAULT VALUES";
  } else {
    out += " (";
    std::string values;
    // Example: columns {1, 2} of a table whose columns 1 and 2 are a and b give ("a", "b") VALUES
    // (?, ?), one placeholder per column.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) {
        out += ", ";
        values += ", ";
      }
      out += quoted_identifier(table.columns[columns[i]].name);
      values += '?';
    }
    out += ") VALUES (" + values + ")";
  }
  if (returning) out += " RETURNING " + column_list(table);
  return out;
}

std::string update_statement(const kx_entity::TableDef& table, std::span<const std::size_t> columns) {
  std::string out = "UPDATE " + quoted_identifier(table.name) + " SET ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) out += ", ";
    out += quoted_identifier(table.columns[columns[i]].name) + " = ?";
  }
  // The primary key placeholder follows all SET placeholders, so callers bind the id last.
  out += " WHERE " + quoted_identifier(kx_entity::kPrimaryKey) + " = ? RETURNING " + column_list(table);
  return out;
}

std::string delete_by_id_statement(const kx_entity::TableDef& table) {
  return "DELETE FROM " + quoted_identifier(table.name) + " WHERE " + quoted_identifier(kx_entity::kPrimaryKey) +
         " = ?";
}

}  // namespace kx_db
