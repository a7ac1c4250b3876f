#pragma once
// The session key of this process, chosen once when the HTTP server starts and handed to the
// WebSocket server too, so both open the same cookies.

#include <expected>
#include <optional>
#include <string>

#include "kx-core/kx-app-lib/server/session/cookie_session.h"

namespace kx_app_lib::server::session {

// The setting's first 64 bytes, or — with the warning "Invalid SECRET_KEY...generating a
// temporary key." — 64 random bytes, which last this run only. Returns the key the cookies are
// sealed with.
std::expected<SealingKey, SessionError> session_key_for_run(const std::optional<std::string>& secret_key);

}  // namespace kx_app_lib::server::session
