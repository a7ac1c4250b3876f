#pragma once
// POST /api/auth/login and POST /api/auth/logout. Both are open: they are how a session starts
// and ends. Every outcome the login itself decides is answered 200 with the envelope; only a
// missing database answers 500.

#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-db/connection.h"

namespace kx_app_lib::routes::auth {

// The login check and its answer; on success the user is kept under "uid", on an expired
// password a reset token under "reset_password". Also the last step of self-registration.
// Nothing the client sent is logged; the refusal does not say whether the name exists.
error::Result<error::HttpResponse> login_user(std::string_view username, std::string_view password,
                                              kx_db::Connection& db, server::http::Exchange& exchange,
                                              std::string_view registration_code, const db::UtcClock& clock);

// The default self-registration code of this installation, for a settings row made on the spot.
std::string registration_code_default(const server::http::Exchange& exchange);

error::Result<error::HttpResponse> login(server::http::Exchange& exchange, const db::UtcClock& clock = db::UtcClock{});

// Writes the Logout event for a logged-in user, then clears the whole session. A session without
// a user, or an event that cannot be written, is logged and the session is cleared all the same:
// a user who asks to log out must end up logged out.
error::Result<error::HttpResponse> logout(server::http::Exchange& exchange,
                                          const db::UtcClock& clock = db::UtcClock{});

}  // namespace kx_app_lib::routes::auth
