#pragma once
// What every paged listing does with its parameters: the ORDER BY, LIMIT and OFFSET of the page
// query, and the count of the matching rows. Only column names from the tables' descriptions
// and "?" placeholders enter the statements; the limit and offset are bound.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/value.h"

namespace kx_app_lib::db::paging {

using web::pagination::SortOrder;

// The rows a page skips, (page − 1) × per_page, held to what SQLite's signed 64-bit OFFSET takes:
// a page past every representable one is simply past the end.
std::int64_t offset(std::uint64_t page, std::uint64_t per_page);

// " ORDER BY \"<table>\".\"<column>\" ASC|DESC LIMIT ? OFFSET ?"
std::string order_and_page_clause(std::string_view table, std::string_view column, SortOrder order);

// The two values the clause binds, after the listing's own parameters.
void append_page_values(std::vector<kx_entity::Value>& values, std::uint64_t page, std::uint64_t per_page);

// The listings' count statements: lines joined by a line break and twelve spaces.
std::string count_statement(std::initializer_list<std::string_view> lines);

// Runs a count statement and reads its "_count" column as a signed 32-bit number.
kx_db::Result<std::int32_t> fetch_count(kx_db::Connection& db, std::string_view sql, kx_db::Params params = {});

}  // namespace kx_app_lib::db::paging
