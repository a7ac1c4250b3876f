#pragma once
// The login rules: an administrator's lock, the lock-out after too many wrong passwords, the
// password expiry, and the login check that applies them.
//
// Times are computed with saturation: a lock-out or expiry that would fall past the clock's
// range (about the years 1678 to 2262) falls at its end. A lock-out start later than now (the
// clock was set back) counts as running until now reaches start + length; a negative lock-out
// length counts as none. A negative expiry age makes every password expired; one past the range,
// none.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-entity/app_settings.h"
#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::db::user::auth {

using AppSettings = kx_entity::app_settings::Model;
using User = kx_entity::user::Model;

// Refused with ResponseError UserAccountLocked when the account is locked, or locked out and
// the lock-out (failed_login_lockout_min minutes from its start) has not yet passed.
error::Result<void> user_can_login(const User& user, const AppSettings& settings, const UtcClock& clock = UtcClock{});

// True when now is strictly later than password_last_updated plus password_expiration_days
// days; false when either is absent.
bool password_has_expired(const User& user, const AppSettings& settings, const UtcClock& clock = UtcClock{});

// A wrong password: in one transaction that holds the write lock, reads the current count,
// counts this attempt, starts a lock-out when the limit is reached (count back to 0), and writes
// the audit event with the count reached. An attempt met by a lock-out that a parallel attempt
// has just started is not counted: ResponseError UserAccountLocked.
error::Result<void> handle_failed_login(std::int32_t user_id, const AppSettings& settings, kx_db::Connection& db,
                                        const UtcClock& clock = UtcClock{});

// The right password: the count and the lock-out are cleared, then a Login event is written.
error::Result<void> handle_successful_login(std::int32_t user_id, kx_db::Connection& db,
                                            const UtcClock& clock = UtcClock{});

// Checks a password against a stored hash text (kx_util::password::check_password).
using PasswordCheck = std::function<std::expected<bool, kx_util::password::PasswordHashError>(
    std::string_view, const std::optional<std::string>&)>;

// A hash of a random password, made once per process with the same parameters as every stored
// hash: a name without an account, or an account without a password, is checked against it, so
// the refusal takes as long as a wrong password and does not tell which names exist.
const std::optional<std::string>& dummy_password_hash();

// The login check. Errors: not found "User not found." / "User password not set.", ResponseError
// UserAccountLocked (11), InvalidPassword (6), PasswordExpired (22; nothing written),
// PasswordHasher for a stored hash that cannot be checked, and database errors. On success the
// stored row as it was read.
error::Result<User> authenticate_full(std::string_view username, std::string_view password, kx_db::Connection& db,
                                      std::string_view registration_code, const UtcClock& clock = UtcClock{});
// The same with the password check given.
error::Result<User> authenticate_full(std::string_view username, std::string_view password, kx_db::Connection& db,
                                      std::string_view registration_code, const UtcClock& clock,
                                      const PasswordCheck& check);

}  // namespace kx_app_lib::db::user::auth
