#pragma once
// The texts of the statements the layer makes from a table description. Only quoted
// identifiers from the descriptions and "?" placeholders ever go into them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kx-core/kx-entity/column.h"

namespace kx_db {

enum class OnConflict : std::uint8_t { Fail, Ignore };

// "\"id\", \"name\", ..." — every column of the table, in order.
std::string column_list(const kx_entity::TableDef& table);

// "SELECT <columns> FROM \"t\" WHERE \"id\" = ? LIMIT 1"
std::string select_by_id_statement(const kx_entity::TableDef& table);

// "INSERT [OR IGNORE ]INTO \"t\" (<the given columns>) VALUES (?, ...)[ RETURNING <columns>]";
// with no columns, "... DEFAULT VALUES".
std::string insert_statement(const kx_entity::TableDef& table, std::span<const std::size_t> columns, OnConflict conflict,
                             bool returning);

// "UPDATE \"t\" SET \"a\" = ?, ... WHERE \"id\" = ? RETURNING <columns>"
std::string update_statement(const kx_entity::TableDef& table, std::span<const std::size_t> columns);

// "DELETE FROM \"t\" WHERE \"id\" = ?"
std::string delete_by_id_statement(const kx_entity::TableDef& table);

}  // namespace kx_db
