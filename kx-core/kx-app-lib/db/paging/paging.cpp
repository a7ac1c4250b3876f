/*
 * Turns page numbers into bound LIMIT and OFFSET values, writes the ORDER BY clause, and runs a
 * count statement to read its single "_count" value. The limit and the offset are both kept within
 * the signed 64-bit range before they are bound.
 */
#include "kx-core/kx-app-lib/db/paging/paging.h"

#include <limits>

#include <fmt/core.h>

#include "kx-core/kx-db/row.h"

namespace kx_app_lib::db::paging {

std::int64_t offset(std::uint64_t page, std::uint64_t per_page) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Page 0 is treated as page 1. For example, page 3 with 20 per page skips 2 × 20 = 40 rows.
  const std::uint64_t skipped_pages = page == 0 ? 0 : page - 1;
  // Comparing against kMax / per_page before multiplying keeps the product from wrapping, and a
  // page that would overflow is clamped to the largest offset. A per_page of 0 gives an offset of
  // 0.
  if (per_page != 0 && skipped_pages > kMax / per_page) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(skipped_pages * per_page);
}

std::string order_and_page_clause(std::string_view table, std::string_view column, SortOrder order) {
  return fmt::format(" ORDER BY \"{}\".\"{}\" {} LIMIT ? OFFSET ?", table, column,
                     order == SortOrder::Ascending ? "ASC" : "DESC");
}

void append_page_values(std::vector<kx_entity::Value>& values, std::uint64_t page, std::uint64_t per_page) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A per_page beyond the signed range is bound as the largest signed value; the limit goes first
  // so it lines up with the clause's placeholders.
  values.emplace_back(static_cast<std::int64_t>(per_page > kMax ? kMax : per_page));
  values.emplace_back(offset(page, per_page));
}

std::string count_statement(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    // The separator goes only between lines, so a single line comes back unchanged and no lines
    // give an empty string.
    if (!out.empty()) out += "\n            ";
    out += line;
  }
  return out;
}

kx_db::Result<std::int32_t> fetch_count(kx_db::Connection& db, std::string_view sql, kx_db::Params params) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(bound.error());
  // The column is looked up before stepping, so a statement without "_count" fails as a missing
  // column.
  const auto column = statement->column_index("_count");
  if (!column) return std::unexpected(kx_db::missing_column("_count"));
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(kx_db::record_not_found("the count returned no row"));
  auto count = kx_db::decode<std::int32_t>(*statement, *column);
  if (!count) return std::unexpected(kx_db::decode_error("_count", count.error()));
  // A NULL count is treated as an error, not as zero.
  if (!*count) return std::unexpected(kx_db::decode_error("_count", "Null"));
  return **count;
}

}  // namespace kx_app_lib::db::paging
