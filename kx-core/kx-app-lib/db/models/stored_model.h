#pragma once
// What the three stored-model tables (setup, layout, recipe) share: the name test, the summary
// columns of their lists, and their paged lists of public rows and of one user's rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/db/paging/paging.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-entity/value.h"

namespace kx_app_lib::db::models {

// Which rows a list shows: the public ones of every user, or every row of one user.
enum class ListScope : std::uint8_t { Public, User };

// True when the table has a row with exactly this name and owner; an absent name never matches.
kx_db::Result<bool> name_exists(std::string_view table, const std::optional<std::string>& name, std::int32_t user_id,
                                kx_db::Connection& db);

// The two statements of one page of a list, with their values.
struct ListQuery {
  std::string count_sql;
  std::vector<kx_entity::Value> count_values;
  std::string page_sql;
  std::vector<kx_entity::Value> page_values;
};

// The count in its fixed text; the page narrowed to the six summary columns, ordered by the
// given column, cut by LIMIT and OFFSET.
ListQuery list_query(std::string_view table, ListScope scope, std::int32_t user_id, std::string_view sort_column,
                     web::pagination::SortOrder order, std::uint64_t page, std::uint64_t per_page);

// The number of matching rows and the page's rows read as `Row`.
template <class Row>
kx_db::Result<std::pair<std::vector<Row>, std::int32_t>> run_list(const ListQuery& query, kx_db::Connection& db) {
  auto count = paging::fetch_count(db, query.count_sql, query.count_values);
  if (!count) return std::unexpected(count.error());
  auto rows = kx_db::fetch_all<Row>(db, query.page_sql, query.page_values);
  if (!rows) return std::unexpected(rows.error());
  return std::pair{std::move(*rows), *count};
}

// The answer to a model that cannot be used: HTTP 400 with the error envelope of InvalidModel.
error::HttpResponse invalid_model_response();

}  // namespace kx_app_lib::db::models
