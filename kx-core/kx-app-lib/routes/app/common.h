#pragma once
// What every route under "/api/app" does first: read the user of its path, and let the route
// guard decide whether the session's user may act for that user before anything changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"

namespace kx_app_lib::routes::app {

using common::types::user::UserId;

// The {user_id} segment's text; none when the matched pattern has no such segment.
std::optional<std::string_view> user_segment(const server::http::Exchange& exchange);
// The segment read as a user: `Generic` "Missing user_id" without one, `Common` (InvalidUserId)
// for a text that is neither "L" nor a decimal number.
error::Result<UserId> path_user(const server::http::Exchange& exchange);
// The text after "?" of the request target (empty without one).
std::string_view query_of(const server::http::Exchange& exchange);

// The route guard on the request's database: the session's user must be `target` or an admin
// (the lab user needs an admin).
error::Result<web::guard::Caller> guard_user(const server::http::Exchange& exchange, UserId target);
// Any logged-in user (the checks that need more are made by the caller on the result).
error::Result<web::guard::Caller> guard_login(const server::http::Exchange& exchange);
error::Result<web::guard::Caller> guard_admin(const server::http::Exchange& exchange);

error::Result<state::AppState> app_state(const server::http::Exchange& exchange);

// {"message": …, "error": {"code": n, "message": …}, "status": "error"} with the given HTTP code
// (400 for the route-specific refusals).
error::HttpResponse refusal(std::uint16_t http_code, std::string message, error::ResponseCode code,
                            std::string error_message = {});

// The refusal of a query the reader does not take (400, plain text).
error::HttpResponse query_refusal(const kx_json::Error& error);

}  // namespace kx_app_lib::routes::app
