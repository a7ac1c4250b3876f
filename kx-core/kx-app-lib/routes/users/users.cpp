/*
 * GET api/users: parses pagination parameters from the query string, checks for an administrator
 * on a pooled connection, and answers one page of users together with its pagination data.
 */
#include "kx-core/kx-app-lib/routes/users/users.h"

#include <string>

#include "kx-core/kx-app-lib/db/user/listing.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/users_list.h"

namespace kx_app_lib::routes::users {

error::Result<error::HttpResponse> get_users(server::http::Exchange& exchange) {
  using web::pagination::PaginationRequestQuery;
  using web::pagination::PaginationResponsePayload;
  // The target holds both the path and the query. For example, "/api/users?page=2" gives "page=2",
  // and a target with no '?' gives an empty query for read to parse.
  const std::string_view target(exchange.request.target().data(), exchange.request.target().size());
  const auto mark = target.find('?');
  auto query = web::request::query::read<PaginationRequestQuery>(
      mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1));
  if (!query) {
    // A bad query is answered as a plain-text 400 before any database work or caller check.
    return error::HttpResponse{400, "text/plain; charset=utf-8", "Query deserialize error: " + query.error().text()};
  }
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  if (auto caller = web::guard::require_admin(exchange, **connection); !caller) {
    return std::unexpected(caller.error());
  }
  const auto params = db::user::parse_user_query_params(*query);
  auto page = db::user::get_users(params, **connection);
  // The database error's detail is replaced by a fixed message.
  if (!page) return std::unexpected(error::Generic{"error fetching users"});
  web::pagination::WithPagination<web::users::GetUsersResponsePayload> data{
      {std::move(page->first)}, PaginationResponsePayload::from_params(params, query->sort_key, page->second)};
  return web::request::render::json(200, web::response::success(std::move(data), std::string("successfully fetched users")));
}

}  // namespace kx_app_lib::routes::users
