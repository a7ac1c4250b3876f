#pragma once
// Changing a password in two steps: GET /api/auth/password/reset hands out a 120-second token
// for one account (the logged-in user's own, or one an administrator granted a reset) or files a
// reset request; POST /api/auth/password/reset then sets the new password with that token.
// An administrator's grant reaches only a client that asked alone (state/accounts/reset_requests.h):
// a second client asking while the request is pending voids it until an administrator clears the
// request or the password changes, a request filed before a restart is void the same way, and
// asking after the grant is given takes nothing from it.
// POST api/system/admin/password/reset puts the "admin" password back to the installation's
// reserved-users password, and only for a client on this machine: anyone else could otherwise
// take over the administrator account.

#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::auth {

error::Result<error::HttpResponse> reset_user_password_request(server::http::Exchange& exchange,
                                                               const db::UtcClock& clock = db::UtcClock{});

error::Result<error::HttpResponse> reset_user_password(server::http::Exchange& exchange,
                                                       const db::UtcClock& clock = db::UtcClock{});

// `password` is the reserved-users password setting.
error::Result<error::HttpResponse> reset_admin_password(server::http::Exchange& exchange, std::string_view password,
                                                        const db::UtcClock& clock = db::UtcClock{});
// The same, the password read from the application state's settings.
error::Result<error::HttpResponse> reset_admin_password(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::auth
