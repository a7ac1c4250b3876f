/*
 * Looks up the request's database pool, takes one connection from it and asks the guard's
 * require_admin with the session and the optional permission; a missing pool or a failed acquire
 * is returned before the guard is asked.
 */
#include "kx-core/kx-app-lib/routes/system/admin.h"

#include "kx-core/kx-app-lib/web/request/capabilities.h"

namespace kx_app_lib::routes::system {

error::Result<web::guard::Caller> require_admin(const server::http::Exchange& exchange,
                                                std::optional<web::guard::Permission> permission) {
  auto pool = web::request::database_pool::db(exchange);
  if (!pool) return std::unexpected(pool.error());
  auto connection = pool->get().acquire();
  if (!connection) return std::unexpected(connection.error());
  return web::guard::require_admin(exchange.session, **connection, permission);
}

}  // namespace kx_app_lib::routes::system
