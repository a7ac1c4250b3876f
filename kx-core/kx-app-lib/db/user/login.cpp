/*
 * Applies the login rules in authenticate_full. It looks the name up and makes sure the per-user
 * settings and permissions rows and the app settings exist. It then refuses a locked or locked-out
 * account, checks the password, and either counts a failure or clears the counter and logs the
 * login. Time arithmetic goes through shifted, which widens to 128 bits and saturates, and every
 * "now" comes from the UtcClock passed in. Only handle_failed_login runs inside an immediate
 * transaction.
 */
#include "kx-core/kx-app-lib/db/user/login.h"

#include <chrono>
#include <limits>
#include <string>

#include <fmt/core.h>

#include "kx-core/kx-app-lib/db/app_settings.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-app-lib/db/user/per_user_rows.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-db/transaction.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::db::user::auth {

namespace {

using log_event::UserLogEvent;
using log_event::UserLogEventType;

// `time` moved by `amount` × `unit` nanoseconds, held to the clock's range.
UtcTime shifted(UtcTime time, std::int64_t amount, std::int64_t unit) {
  // Widening keeps amount × unit from overflowing. For example, 200,000 days is 200,000 ×
  // 86,400,000,000,000 ≈ 1.7e19 ns, past the int64 maximum of about 9.2e18, so the result is held
  // at that maximum instead of wrapping.
  const __int128 at = static_cast<__int128>(time.time_since_epoch().count()) + static_cast<__int128>(amount) * unit;
  constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  const __int128 held = at < kMin ? kMin : (at > kMax ? kMax : at);
  return UtcTime{std::chrono::nanoseconds{static_cast<std::int64_t>(held)}};
}

constexpr std::int64_t kNanosPerMinute = 60'000'000'000;
constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;

error::Error locked() { return error::ResponseCode::UserAccountLocked; }

}  // namespace

error::Result<void> user_can_login(const User& user, const AppSettings& settings, const UtcClock& clock) {
  // Comparing the optional with true refuses only an explicit lock; an absent value counts as
  // unlocked.
  if (user.locked == true) return std::unexpected(locked());
  // With no lock-out start, or no lock-out length configured, there is nothing more to check.
  if (!user.failed_login_lockout_start || !settings.failed_login_lockout_min) return {};
  // A negative length is read as 0, so the lock-out ends at its start. Example: 15 minutes from
  // start S ends at S + 15 min, and a login at exactly that time is allowed because the test is
  // >=.
  const std::int64_t minutes = *settings.failed_login_lockout_min < 0 ? 0 : *settings.failed_login_lockout_min;
  const UtcTime ends = shifted(*user.failed_login_lockout_start, minutes, kNanosPerMinute);
  if (clock.now() >= ends) return {};
  return std::unexpected(locked());
}

bool password_has_expired(const User& user, const AppSettings& settings, const UtcClock& clock) {
  if (!user.password_last_updated || !settings.password_expiration_days) return false;
  // The day count is not clamped, so a negative value moves the expiry before the last update.
  // Example: with 90 days, a password set at time T is expired only when now is later than T + 90
  // × 86,400 s.
  const UtcTime expires = shifted(*user.password_last_updated, *settings.password_expiration_days, kNanosPerDay);
  return clock.now() > expires;
}

error::Result<void> handle_failed_login(std::int32_t user_id, const AppSettings& settings, kx_db::Connection& db,
                                        const UtcClock& clock) {
  // The count is read, compared and written under the write lock, so parallel wrong passwords
  // each count once.
  auto transaction = kx_db::Transaction::begin(db, kx_db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  auto found = get_user_by_id_from_db(user_id, db);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(kx_db::record_not_found("User not found."));
  const User& user = **found;
  // Checked again inside the transaction: if a parallel attempt has just started a lock-out, this
  // attempt is refused without being counted.
  if (auto allowed = user_can_login(user, settings, clock); !allowed) return std::unexpected(allowed.error());

  const std::int32_t before = user.failed_login_count.value_or(0);
  // The count stops at the int32 maximum instead of overflowing.
  const std::int32_t count = before == std::numeric_limits<std::int32_t>::max() ? before : before + 1;
  kx_entity::user::ActiveModel changes{user};
  UserLogEvent event{user_id, UserLogEventType::FailedLoginAttempt, fmt::format("failed login {}", count)};
  if (const auto& limit = settings.allowed_failed_login_attempts) {
    event.detail = fmt::format("failed login {} of {} allowed attempts", count, *limit);
    // Example: with a limit of 3 and a stored count of 2, count is 3. The counter returns to 0,
    // the lock-out starts now, and the event becomes AllowedLoginAttemptsExceeded with "failed
    // login 3 of 3 allowed attempts". Without a limit the count only grows.
    if (count >= *limit) {
      changes.set(&User::failed_login_count, 0);
      changes.set(&User::failed_login_lockout_start, timestamp(clock));
      event.kind = UserLogEventType::AllowedLoginAttemptsExceeded;
    } else {
      changes.set(&User::failed_login_count, count);
    }
  } else {
    changes.set(&User::failed_login_count, count);
  }
  // The row update, the event and the commit happen in this order, and an error at any step
  // returns before the commit.
  if (auto stored = kx_db::update(db, changes); !stored) return std::unexpected(stored.error());
  if (auto logged = event.log(db, clock); !logged) return std::unexpected(logged.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return {};
}

error::Result<void> handle_successful_login(std::int32_t user_id, kx_db::Connection& db, const UtcClock& clock) {
  // Clears the counter by id, without reading the row first and outside any transaction.
  auto cleared = db.execute(
      "UPDATE \"user\" SET \"failed_login_count\" = ?, \"failed_login_lockout_start\" = NULL WHERE \"id\" = ?",
      {std::int32_t{0}, user_id});
  if (!cleared) return std::unexpected(cleared.error());
  const UserLogEvent event{user_id, UserLogEventType::Login, std::nullopt};
  if (auto logged = event.log(db, clock); !logged) return std::unexpected(logged.error());
  return {};
}

const std::optional<std::string>& dummy_password_hash() {
  // Made once, then only read: a constant of the process, not state.
  static const std::optional<std::string> hash = [] {
    auto made = kx_util::password::make_password_hash(kx_util::password::random_string(24));
    // If hashing fails, the result stays empty for the whole process, since the static is
    // initialised only once.
    return made ? std::optional<std::string>(std::move(*made)) : std::nullopt;
  }();
  return hash;
}

error::Result<User> authenticate_full(std::string_view username, std::string_view password, kx_db::Connection& db,
                                      std::string_view registration_code, const UtcClock& clock) {
  // Delegates with the library's check_password as the check.
  return authenticate_full(username, password, db, registration_code, clock, &kx_util::password::check_password);
}

error::Result<User> authenticate_full(std::string_view username, std::string_view password, kx_db::Connection& db,
                                      std::string_view registration_code, const UtcClock& clock,
                                      const PasswordCheck& check) {
  auto found = get_user_by_name_from_db(username, db);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    // The same work as a wrong password; the outcome is known already.
    (void)check(password, dummy_password_hash());
    return std::unexpected(kx_db::record_not_found("User not found."));
  }
  const User& user = **found;
  // The per-user rows and the app settings are made before the lock check, so even a refused login
  // for an existing name can insert them.
  if (auto row = get_or_create_user_settings(user.id, db); !row) return std::unexpected(row.error());
  if (auto row = get_or_create_user_permissions(user.id, db); !row) return std::unexpected(row.error());
  auto settings = app_settings::get_or_create_app_settings(db, registration_code);
  if (!settings) return std::unexpected(settings.error());
  if (auto allowed = user_can_login(user, *settings, clock); !allowed) return std::unexpected(allowed.error());
  // Reached only for an account allowed to log in. The dummy check keeps this refusal as slow as a
  // real wrong password.
  if (!user.password_hash) {
    (void)check(password, dummy_password_hash());
    return std::unexpected(kx_db::record_not_found("User password not set."));
  }
  auto matches = check(password, user.password_hash);
  // A hash that cannot be checked is returned as an error, not treated as a wrong password, so it
  // is not counted.
  if (!matches) return std::unexpected(matches.error());
  if (!*matches) {
    // If counting fails, that error is returned instead of InvalidPassword.
    if (auto counted = handle_failed_login(user.id, *settings, db, clock); !counted) {
      return std::unexpected(counted.error());
    }
    return std::unexpected(error::ResponseCode::InvalidPassword);
  }
  // Expiry is tested only after the password matched and before any write, so an expired password
  // leaves the counter and lock-out as stored.
  if (password_has_expired(user, *settings, clock)) return std::unexpected(error::ResponseCode::PasswordExpired);
  if (auto done = handle_successful_login(user.id, db, clock); !done) return std::unexpected(done.error());
  // Returns the row as read, before the counter was cleared.
  return std::move(**found);
}

}  // namespace kx_app_lib::db::user::auth
