#pragma once
// The three values handlers keep in the cookie session, each as the JSON text of its record.
// Reading: absent → nothing; present but not the record → SessionGetError (a cookie sealed by an
// older build, say). Storing replaces any earlier value; the caller marks the session changed.

#include <optional>
#include <string_view>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/web/auth/auth.h"
#include "kx-core/kx-app-lib/web/request/auth/token.h"

namespace kx_app_lib::web::auth::session_values {

using server::session::SessionState;

inline constexpr std::string_view kUid = "uid";
inline constexpr std::string_view kRegistration = "registration";
inline constexpr std::string_view kResetPassword = "reset_password";

error::Result<std::optional<User>> user(const SessionState& session);
// The logged-in user, or ResponseError UserSessionNotFound (16) when none is.
error::Result<User> required_user(const SessionState& session);
error::Result<std::optional<request::auth::Token>> token(const SessionState& session, std::string_view key);

void store(SessionState& session, const User& user);
void store(SessionState& session, std::string_view key, const request::auth::Token& token);

}  // namespace kx_app_lib::web::auth::session_values
