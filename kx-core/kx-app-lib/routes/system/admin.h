#pragma once
// Every route of api/system acts on the hub itself, so each one first asks the guard for an
// administrator (with the permission flag that fits the route, where one does), on a connection
// of the request's own pool.

#include <optional>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"

namespace kx_app_lib::routes::system {

error::Result<web::guard::Caller> require_admin(const server::http::Exchange& exchange,
                                                std::optional<web::guard::Permission> permission = std::nullopt);

}  // namespace kx_app_lib::routes::system
