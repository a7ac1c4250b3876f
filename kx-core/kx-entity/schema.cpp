/*
 * Builds the schema statements as text from the TableDef and ColumnDef descriptions. Each column
 * becomes a quoted name, its declared type and its constraint. A table statement joins these with
 * ", " and ends with the foreign key when the table belongs to another. add_column_statement
 * reuses the same column text, so a column added later reads as if it had been created with the
 * table.
 */
#include "kx-core/kx-entity/schema.h"

namespace kx_entity {

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubling the quote keeps the name inside one identifier: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::string column_definition(const ColumnDef& column) {
  std::string out = quoted_identifier(column.name);
  out += ' ';
  out += declared_type(column.kind);
  // The primary key is recognised by its name, not by its kind; a nullable column gets no
  // constraint at all.
  if (column.name == kPrimaryKey) out += " NOT NULL PRIMARY KEY";
  else if (!column.nullable) out += " NOT NULL";
  return out;
}

}  // namespace

std::string create_table_statement(const TableDef& table) {
  // The spaces inside "( " and " )" match the stored form that expected_schema.h spells out.
  std::string out = "CREATE TABLE IF NOT EXISTS " + quoted_identifier(table.name) + " ( ";
  bool first = true;
  for (const ColumnDef& column : table.columns) {
    if (!first) out += ", ";
    first = false;
    out += column_definition(column);
  }
  if (table.belongs_to) {
    const Relation& r = *table.belongs_to;
    out += ", FOREIGN KEY (" + quoted_identifier(r.from_column) + ") REFERENCES " + quoted_identifier(r.to_table) +
           " (" + quoted_identifier(r.to_column) + ") ON DELETE ";
    out += action_text(r.on_delete);
    out += " ON UPDATE ";
    out += action_text(r.on_update);
  }
  out += " )";
  return out;
}

std::string add_column_statement(std::string_view table, const ColumnDef& column) {
  return "ALTER TABLE " + quoted_identifier(table) + " ADD COLUMN " + column_definition(column);
}

// There is no IF NOT EXISTS here, so the statement fails when the index already exists and must
// only be run for a missing one.
std::string create_index_statement(std::string_view index, std::string_view table, std::string_view column) {
  return "CREATE INDEX " + quoted_identifier(index) + " ON " + quoted_identifier(table) + " (" +
         quoted_identifier(column) + ")";
}

}  // namespace kx_entity
