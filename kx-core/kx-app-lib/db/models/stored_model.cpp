/*
 * Builds the SQL that the stored-model tables share. It holds a test for a name under one owner,
 * and the count and page statements of a list that is scoped either to public rows or to one
 * user's rows. It also holds the fixed 400 answer for a model that cannot be used. The statements
 * are composed from the table name, fixed column names and "?" placeholders, and every
 * caller-supplied value is bound.
 */
#include "kx-core/kx-app-lib/db/models/stored_model.h"

#include <fmt/core.h>

namespace kx_app_lib::db::models {

kx_db::Result<bool> name_exists(std::string_view table, const std::optional<std::string>& name, std::int32_t user_id,
                                kx_db::Connection& db) {
  // No query is run for an absent name; the answer is false.
  if (!name) return false;
  // The inner LIMIT 1 stops at the first match, so the count is 0 or 1 however many matching rows
  // exist.
  auto found = kx_db::fetch_integer(
      db, fmt::format("SELECT count(*) FROM (SELECT 1 FROM \"{}\" WHERE \"name\" = ? AND \"user_id\" = ? LIMIT 1)", table),
      {std::string_view{*name}, user_id});
  if (!found) return std::unexpected(found.error());
  return *found > 0;
}

ListQuery list_query(std::string_view table, ListScope scope, std::int32_t user_id, std::string_view sort_column,
                     web::pagination::SortOrder order, std::uint64_t page, std::uint64_t per_page) {
  const std::string_view column = scope == ListScope::Public ? "public" : "user_id";
  // Makes a fresh Value for each of the two value lists; for Public the bound value is true and
  // user_id is ignored.
  const auto condition = [&] { return scope == ListScope::Public ? kx_entity::Value(true) : kx_entity::Value(user_id); };
  ListQuery query;
  query.count_sql = paging::count_statement({"SELECT count(*) AS _count",
                                             fmt::format("FROM (SELECT {0}.id AS {0}_id", table),
                                             fmt::format("FROM {}", table),
                                             fmt::format("WHERE ? = {}.{}) AS anon_1", table, column)});
  // The count statement's only placeholder is the one in its WHERE comparison.
  query.count_values.push_back(condition());
  query.page_sql = fmt::format(
      "SELECT \"id\", \"name\", \"description\", \"timestamp\", \"public\", \"user_id\" FROM \"{}\" WHERE \"{}\" = ?{}",
      table, column, paging::order_and_page_clause(table, sort_column, order));
  // The page values must follow placeholder order: the scope value, then LIMIT, then OFFSET.
  query.page_values.push_back(condition());
  paging::append_page_values(query.page_values, page, per_page);
  return query;
}

error::HttpResponse invalid_model_response() {
  return error::HttpResponse{
      400, "application/json",
      R"({"message":"invalid model","error":{"code":7,"message":"invalid model"},"status":"error"})"};
}

}  // namespace kx_app_lib::db::models
