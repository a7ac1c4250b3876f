/*
 * Provides shared helpers for the route handlers. They take a pooled connection, authorise a
 * caller against the user named in the path, and turn a user id into an int32 row id. They also
 * cut the query out of a request target and build absolute links from route names. download_tag
 * and download_owner are inverses, so "logs@7" yields owner 7.
 */
#include "kx-core/kx-app-lib/routes/models/access.h"

#include <limits>

#include <boost/beast/http/field.hpp>

#include "kx-core/kx-app-lib/server/router/route_table.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/query.h"

namespace kx_app_lib::routes::models {

namespace {

// Every row of the route table, bound to a placeholder: only the names and patterns are read.
const server::router::Router<int>& link_table() {
  static const auto table = server::router::bind<int>(server::router::api_routes(),
                                                       [](std::string_view) { return std::optional<int>{0}; });
  return table;
}

}  // namespace

error::Result<kx_db::PooledConnection> connect(const server::http::Exchange& exchange) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  return std::move(*connection);
}

error::Result<web::guard::Caller> require_path_user(const server::http::Exchange& exchange, kx_db::Connection& db,
                                                   UserId user, std::optional<web::guard::Permission> lab_flag) {
  auto caller = web::guard::require_user(exchange, db, user);
  // A lab user in the path additionally needs lab_flag when one is given; without a flag,
  // require_user's answer stands.
  if (caller && user.is_lab() && lab_flag && !web::guard::holds(*caller, *lab_flag)) {
    return std::unexpected(error::ResponseCode::Unauthorized);
  }
  return caller;
}

std::optional<std::int32_t> row_user(UserId user) {
  const auto number = user.number();
  // Values beyond the int32 range give none, so 2147483648 is refused while 2147483647 passes.
  if (!number || *number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(*number);
}

std::string_view query_text(const server::http::Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  const auto mark = target.find('?');
  // With no '?' the query is empty; "/a?b=1" gives "b=1".
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

std::string download_tag(std::string_view kind, std::int32_t owner) {
  return std::string(kind) + "@" + std::to_string(owner);
}

std::optional<std::int32_t> download_owner(std::string_view tag) {
  // rfind takes the last '@', so a kind containing '@' still parses: "x@y@12" gives 12.
  const auto at = tag.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto number = web::request::query::parse_signed(tag.substr(at + 1));
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

std::string link_for(const server::http::Exchange& exchange, std::string_view name,
                     std::span<const std::string> values) {
  const auto host_field = exchange.request.find(boost::beast::http::field::host);
  const std::string host =
      host_field == exchange.request.end() ? std::string() : std::string(host_field->value());
  // An unknown route name, or values that do not fit the pattern, give an empty string rather than
  // an error.
  return server::router::url_for(link_table(), name, values, exchange.scheme, host).value_or(std::string());
}

}  // namespace kx_app_lib::routes::models
