#pragma once
// GET api/users: one page of the hub's accounts, for administrators only (the list shows who is
// locked, who asked for a reset and who administers).

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::users {

error::Result<error::HttpResponse> get_users(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::users
