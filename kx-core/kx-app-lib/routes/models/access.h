#pragma once
// What every model route shares: its database connection, the row owner a path user stands for,
// the request's query text and the absolute links to named routes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-db/pool.h"

namespace kx_app_lib::routes::models {

using common::types::user::UserId;

// The request's pooled connection; the pool's own error without one.
error::Result<kx_db::PooledConnection> connect(const server::http::Exchange& exchange);

// The guard of a route that acts for the path's user; for the lab user also `lab_flag` when given
// (its recipe logs).
error::Result<web::guard::Caller> require_path_user(const server::http::Exchange& exchange, kx_db::Connection& db,
                                                   UserId user,
                                                   std::optional<web::guard::Permission> lab_flag = std::nullopt);

// The "user_id" a numbered path user's rows carry; none for the lab user or a number no row can
// carry (beyond the signed 32-bit range).
std::optional<std::int32_t> row_user(UserId user);

// The text after the first "?" of the target; empty without one.
std::string_view query_text(const server::http::Request& request);

// A prepared download is bound to the session user who made it. The registry keeps one text
// beside the selection (the kind word, which the download never reads: it takes the kind from
// its own path), so the owner travels in it: "<kind>@<user id>".
std::string download_tag(std::string_view kind, std::int32_t owner);
// The owner of a tag; none for a tag without one.
std::optional<std::int32_t> download_owner(std::string_view tag);

// The absolute URL of a named route with these path values, from the request's scheme and Host.
std::string link_for(const server::http::Exchange& exchange, std::string_view name,
                     std::span<const std::string> values);

}  // namespace kx_app_lib::routes::models
