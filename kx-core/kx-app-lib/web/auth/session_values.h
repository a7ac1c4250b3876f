#pragma once
// The three values handlers keep in the cookie session, each as the JSON text of its record.
// Reading: absent → nothing; present but not the record → SessionGetError (a cookie sealed by an
// older build, say). Storing replaces any earlier value; the caller marks the session changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/web/auth/auth.h"
#include "kx-core/kx-app-lib/web/request/auth/token.h"

namespace kx_app_lib::web::auth::session_values {

using server::session::SessionState;

inline constexpr std::string_view kUid = "uid";
inline constexpr std::string_view kRegistration = "registration";
inline constexpr std::string_view kResetPassword = "reset_password";
// When the user in "uid" logged in (nanoseconds since the epoch, UTC). A session without it, or
// older than the longest a login lasts, is no session.
inline constexpr std::string_view kIssuedAt = "issued_at";
// A password-reset request filed without a session: the account and the random value the hub
// keeps for it. A grant for the account is handed only to the session that holds the value, and
// only when no other client asked beside it.
inline constexpr std::string_view kResetRequest = "reset_request";

struct ResetRequestHeld {
  std::int32_t user_id = 0;
  std::string value;
};

error::Result<std::optional<User>> user(const SessionState& session);
// The logged-in user, or ResponseError UserSessionNotFound (16) when none is.
error::Result<User> required_user(const SessionState& session);
error::Result<std::optional<request::auth::Token>> token(const SessionState& session, std::string_view key);

std::optional<db::UtcTime> issued_at(const SessionState& session);
// Nothing when absent or unreadable.
std::optional<ResetRequestHeld> reset_request(const SessionState& session);

// The user, issued at `issued`.
void store(SessionState& session, const User& user, db::UtcTime issued);
// The user, issued now.
void store(SessionState& session, const User& user);
void store(SessionState& session, const ResetRequestHeld& request);
void store(SessionState& session, std::string_view key, const request::auth::Token& token);

// True when a session can hold this user name in every value that carries it at once (the user,
// a password-reset token, beside a registration token and a reset request): a longer name would
// make the account unable to log in, its session being too large for the cookie.
bool name_fits_session(std::string_view username);

}  // namespace kx_app_lib::web::auth::session_values
