/*
 * Builds and runs the paged queries behind the user list and one user's audit log. Each parse
 * function turns an optional query into PaginationParams and maps the sort key onto a fixed column
 * enum. Each getter then runs a count statement and a page statement as two separate queries, and
 * returns the page together with the total.
 */
#include "kx-core/kx-app-lib/db/user/listing.h"

#include "kx-core/kx-app-lib/db/paging/paging.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::db::user {

namespace {

using UserColumn = kx_entity::user::Column;
using LogColumn = kx_entity::log_event::Column;

}  // namespace

UserParams parse_user_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query) {
  // Any key other than "role", including no key, sorts by username. The SQL later takes the column
  // name from kx_entity::user::name, never from the raw key text.
  return web::pagination::make_pagination_params<UserColumn>(query, [](const std::optional<std::string>& key) {
    return key && *key == "role" ? UserColumn::Role : UserColumn::Username;
  });
}

kx_db::Result<std::pair<std::vector<kx_entity::user::ModelSmall>, std::int32_t>> get_users(const UserParams& params,
                                                                                          kx_db::Connection& db) {
  // The total counts every user row, whatever the page; an error here stops before the page is
  // read.
  auto count = paging::fetch_count(
      db, paging::count_statement({"SELECT count(*) AS _count", "FROM (SELECT user.id AS user_id", "FROM user) AS anon_1"}));
  if (!count) return std::unexpected(count.error());
  const std::string sql =
      "SELECT \"id\", \"created_at\", \"locked\", \"username\", \"email\", \"password_last_updated\", "
      "\"password_update_requested\", \"password_update_granted\", \"failed_login_count\", "
      "\"failed_login_lockout_start\", \"role\" FROM \"user\"" +
      paging::order_and_page_clause("user", kx_entity::user::name(params.sort_key), params.sort_order);
  // Only paging values are bound, since the statement itself has no other placeholder.
  std::vector<kx_entity::Value> values;
  paging::append_page_values(values, params.page, params.per_page);
  auto rows = kx_db::fetch_all<kx_entity::user::ModelSmall>(db, sql, values);
  if (!rows) return std::unexpected(rows.error());
  return std::pair{std::move(*rows), *count};
}

LogEventParams parse_log_event_query_params(const std::optional<web::pagination::PaginationRequestQuery>& query) {
  // Unknown or missing keys fall back to Timestamp; for example, "kind" sorts by time.
  return web::pagination::make_pagination_params<LogColumn>(query, [](const std::optional<std::string>& key) {
    if (key && *key == "event") return LogColumn::Event;
    if (key && *key == "detail") return LogColumn::Detail;
    return LogColumn::Timestamp;
  });
}

kx_db::Result<std::pair<std::vector<kx_entity::log_event::Model>, std::int32_t>> get_user_log_events_from_db(
    std::int32_t user_id, const LogEventParams& params, kx_db::Connection& db) {
  // The user id is bound to the count statement's single placeholder, so only this user's rows are
  // counted.
  auto count = paging::fetch_count(db,
                                   paging::count_statement({"SELECT count(*) AS _count",
                                                            "FROM (SELECT log_event.id AS log_event",
                                                            "FROM log_event", "WHERE ? = log_event.user_id) AS anon_1"}),
                                   {user_id});
  if (!count) return std::unexpected(count.error());
  const std::string sql =
      "SELECT * FROM \"log_event\" WHERE \"log_event\".\"user_id\" = ?" +
      paging::order_and_page_clause("log_event", kx_entity::log_event::name(params.sort_key), params.sort_order);
  // The user id goes first because its placeholder comes before whatever append_page_values adds
  // for the page.
  std::vector<kx_entity::Value> values{kx_entity::Value(user_id)};
  paging::append_page_values(values, params.page, params.per_page);
  auto rows = kx_db::fetch_all<kx_entity::log_event::Model>(db, sql, values);
  if (!rows) return std::unexpected(rows.error());
  return std::pair{std::move(*rows), *count};
}

}  // namespace kx_app_lib::db::user
