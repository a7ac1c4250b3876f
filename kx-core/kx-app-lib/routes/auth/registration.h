#pragma once
// Self-registration in two steps, both open: POST /api/auth/registration/code trades the
// installation's registration code for a 120-second token in the session; POST
// /api/auth/register then creates a standard account with that token and logs it in.

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::auth {

error::Result<error::HttpResponse> access_registration(server::http::Exchange& exchange,
                                                       const db::UtcClock& clock = db::UtcClock{});

// Every problem with the token answers code 6 alone; a refused password keeps the token so the
// user may correct it; a name already taken (also by a registration racing this one) answers 21.
error::Result<error::HttpResponse> register_user(server::http::Exchange& exchange,
                                                 const db::UtcClock& clock = db::UtcClock{});

}  // namespace kx_app_lib::routes::auth
