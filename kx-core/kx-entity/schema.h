#pragma once
// The statement texts of the schema, made from the table descriptions. Identifiers are always
// quoted; the separators are exactly the ones the stored schema is known by, so a database made
// by another build of the hub compares equal.

#include <string>
#include <string_view>

#include "kx-core/kx-entity/column.h"

namespace kx_entity {

// "CREATE TABLE IF NOT EXISTS "t" ( "id" integer NOT NULL PRIMARY KEY, "c" text, ...,
// FOREIGN KEY ("user_id") REFERENCES "user" ("id") ON DELETE NO ACTION ON UPDATE NO ACTION )"
std::string create_table_statement(const TableDef& table);

// "ALTER TABLE "t" ADD COLUMN "c" text"
std::string add_column_statement(std::string_view table, const ColumnDef& column);

// "CREATE INDEX "name" ON "t" ("c")"
std::string create_index_statement(std::string_view index, std::string_view table, std::string_view column);

// The identifier in double quotes, an embedded quote doubled.
std::string quoted_identifier(std::string_view name);

}  // namespace kx_entity
