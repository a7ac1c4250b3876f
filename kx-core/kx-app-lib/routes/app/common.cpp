/*
 * Shared first steps of the /api/app routes: reading the {user_id} path segment as a user, cutting
 * the query string off the request target, running a route guard on a pooled database connection,
 * and shaping error answers. The routes call path_user, then a guard, then app_state, and stop at
 * the first error. These helpers pass that error on unchanged as the unexpected value.
 */
#include "kx-core/kx-app-lib/routes/app/common.h"

#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"

namespace kx_app_lib::routes::app {

// Looks up the router's captured parameter by name; a pattern without {user_id} gives none, which
// path_user turns into the "Missing user_id" error.
std::optional<std::string_view> user_segment(const server::http::Exchange& exchange) {
  return server::router::param(exchange.params, "user_id");
}

error::Result<UserId> path_user(const server::http::Exchange& exchange) {
  const auto text = user_segment(exchange);
  // An absent segment is a Generic error, kept apart from a present but unreadable one, which
  // carries the parser's own error on the next lines.
  if (!text) return std::unexpected(error::Generic{"Missing user_id"});
  auto user = common::types::user::parse_user_id(*text);
  if (!user) return std::unexpected(common::error::Error(user.error()));
  return *user;
}

std::string_view query_of(const server::http::Exchange& exchange) {
  // The target is the path plus the query as received. For "/api/app/7/x?device_id=3" the first
  // '?' splits off "device_id=3", and "…?a=1?b" gives "a=1?b".
  const std::string_view target(exchange.request.target().data(), exchange.request.target().size());
  const auto mark = target.find('?');
  // Empty both when there is no '?' and when '?' is the last character.
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

namespace {

// Gets the request's database pool, acquires one connection and runs the check on it. A missing
// pool or a failed acquire is returned before any check runs, so all three guards share this
// failure path.
template <class Check>
error::Result<web::guard::Caller> with_connection(const server::http::Exchange& exchange, Check&& check) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  return check(**connection);
}

}  // namespace

error::Result<web::guard::Caller> guard_user(const server::http::Exchange& exchange, UserId target) {
  // The lambda captures exchange and target by reference; that is sound because with_connection
  // calls it before returning.
  return with_connection(exchange,
                         [&](kx_db::Connection& db) { return web::guard::require_user(exchange, db, target); });
}

error::Result<web::guard::Caller> guard_login(const server::http::Exchange& exchange) {
  return with_connection(exchange,
                         [&](kx_db::Connection& db) { return web::guard::require_login(exchange, db); });
}

error::Result<web::guard::Caller> guard_admin(const server::http::Exchange& exchange) {
  return with_connection(exchange,
                         [&](kx_db::Connection& db) { return web::guard::require_admin(exchange, db); });
}

error::Result<state::AppState> app_state(const server::http::Exchange& exchange) {
  return web::request::app_state(exchange);
}

// Answers with no data, the given message, an error object holding the wire code of `code` and
// `error_message`, and the error status; an empty error_message still gives the error object.
error::HttpResponse refusal(std::uint16_t http_code, std::string message, error::ResponseCode code,
                            std::string error_message) {
  using namespace web::response;
  JSONResponse<Empty, std::string, std::string> answer{
      std::nullopt, std::move(message), JSONResponseError<std::string>{error::wire_code(code), std::move(error_message)},
      JSONResponseStatus::Error};
  return web::request::render::json(http_code, answer);
}

// Unlike refusal, this answers in plain text with the query reader's refusal text, not in the JSON
// envelope.
error::HttpResponse query_refusal(const kx_json::Error& error) {
  return error::HttpResponse{400, "text/plain; charset=utf-8", web::request::query::refusal_text(error)};
}

}  // namespace kx_app_lib::routes::app
