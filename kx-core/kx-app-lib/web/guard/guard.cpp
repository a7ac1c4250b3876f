/*
 * Decides whether a request may go on and returns the calling account or an error. Each check
 * reads the user id and issue time from the cookie session and refuses a session that is too old
 * or issued ahead of the clock. It then loads the account's guard data, refuses a missing or
 * locked account or one whose password changed after login, and applies a route-specific test. A
 * stale or absent session yields UserSessionNotFound; any refusal yields Unauthorized.
 */
#include "kx-core/kx-app-lib/web/guard/guard.h"

#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"
#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/state/accounts/accounts.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"

namespace kx_app_lib::web::guard {

namespace {

using state::accounts::GuardData;

error::Error refused() { return error::ResponseCode::Unauthorized; }
error::Error no_session() { return error::ResponseCode::UserSessionNotFound; }

// A clock set back by a little (a time sync that corrects a drift) keeps the sessions.
constexpr std::chrono::minutes kClockSlack{1};

// What the session alone proves: the account id and when it logged in.
struct SessionIdentity {
  std::int32_t id = 0;
  db::UtcTime issued{};
};

error::Result<SessionIdentity> session_identity(const SessionState& session, db::UtcTime now,
                                                std::chrono::nanoseconds max_age) {
  auto user = auth::session_values::required_user(session);
  if (!user) return std::unexpected(user.error());
  // A cookie sealed before sessions carried their issue time cannot be aged: it is no session,
  // and its user logs in once more.
  const auto issued = auth::session_values::issued_at(session);
  // A missing issue time and an expired one both end in UserSessionNotFound, as if no one were
  // logged in.
  if (!issued || !session_lasts(*issued, now, max_age)) return std::unexpected(no_session());
  return SessionIdentity{user->id, *issued};
}

error::Result<Caller> decide_account(const std::optional<GuardData>& data, db::UtcTime issued) {
  // No guard data means the account is gone; it is refused outright, like a locked account.
  if (!data || data->locked) return std::unexpected(refused());
  // The comparison is strict: a session issued at the very instant of the password change
  // survives, while any older one is dropped.
  if (data->password_changed && issued < *data->password_changed) return std::unexpected(no_session());
  // Every account's flags are read: an administrator may grant a standard user a flag that
  // counts on its own (changing recipe code), while the administration routes still ask for
  // the administrator role besides the flag (`may_administer`).
  return Caller{data->id, data->role == db::user::kAdminRole, data->permissions};
}

template <class Load>
error::Result<Caller> load_caller(const SessionState& session, db::UtcTime now, std::chrono::nanoseconds max_age,
                                  Load&& load) {
  // The session is checked first, so a missing or stale one never reaches the account load.
  auto identity = session_identity(session, now, max_age);
  if (!identity) return std::unexpected(identity.error());
  auto data = load(identity->id);
  if (!data) return std::unexpected(data.error());
  return decide_account(*data, identity->issued);
}

error::Result<Caller> load_caller(const SessionState& session, kx_db::Connection& db) {
  // Without app state the path uses the database clock, the fixed kSessionMaxAge and a direct
  // database read.
  return load_caller(session, db::timestamp(), state::accounts::kSessionMaxAge,
                     [&](std::int32_t id) { return state::accounts::read_guard_data(id, db); });
}

error::Result<Caller> load_caller(const server::http::Exchange& exchange, kx_db::Connection& db) {
  if (exchange.data == nullptr || !exchange.data->state) return load_caller(exchange.session, db);
  const auto& app = *exchange.data->state;
  auto& accounts = app.accounts();
  // With app state the path uses the host's UTC clock, the accounts' configured max age and their
  // guard_data lookup.
  return load_caller(exchange.session, app.host().utc_clock.now(), accounts.session_max_age(),
                     [&](std::int32_t id) { return accounts.guard_data(id, db); });
}

template <class Allowed>
error::Result<Caller> allowed_or_refused(error::Result<Caller> caller, Allowed&& allowed) {
  // Errors pass through untouched; only a loaded caller can be turned into Unauthorized.
  if (caller && !allowed(*caller)) return std::unexpected(refused());
  return caller;
}

}  // namespace

bool session_lasts(db::UtcTime issued, db::UtcTime now, std::chrono::nanoseconds max_age) {
  // With an 8-hour max age and an issue at 10:00, now 18:00 still lasts (the bound is inclusive)
  // but 18:00:01 does not. An issue at 10:00:30 with now 10:00 lasts within the one-minute slack,
  // but an issue at 10:02 does not.
  if (issued > now + kClockSlack) return false;
  return now - issued <= max_age;
}

// Only the session is checked here: a locked or deleted account still gets its id back.
error::Result<std::int32_t> session_user_id(const SessionState& session, db::UtcTime now,
                                            std::chrono::nanoseconds max_age) {
  auto identity = session_identity(session, now, max_age);
  if (!identity) return std::unexpected(identity.error());
  return identity->id;
}

// Serves callers that already hold the id and issue time; the session is not read, so no aging
// happens here.
error::Result<Caller> account_caller(std::int32_t id, db::UtcTime issued, state::accounts::Accounts& accounts,
                                     kx_db::Connection& db) {
  auto data = accounts.guard_data(id, db);
  if (!data) return std::unexpected(data.error());
  return decide_account(*data, issued);
}

error::Result<Caller> require_login(const server::http::Exchange& exchange, kx_db::Connection& db) {
  return load_caller(exchange, db);
}

error::Result<Caller> require_user(const server::http::Exchange& exchange, kx_db::Connection& db, UserId target) {
  return allowed_or_refused(load_caller(exchange, db), [&](const Caller& c) { return may_act_for(c, target); });
}

error::Result<Caller> require_admin(const server::http::Exchange& exchange, kx_db::Connection& db,
                                    std::optional<Permission> permission) {
  return allowed_or_refused(load_caller(exchange, db), [&](const Caller& c) { return may_administer(c, permission); });
}

error::Result<Caller> require_row(const server::http::Exchange& exchange, kx_db::Connection& db,
                                  std::optional<std::int32_t> owner, bool is_public, RowAccess access) {
  return allowed_or_refused(load_caller(exchange, db),
                            [&](const Caller& c) { return may_use_row(c, owner, is_public, access); });
}

bool holds(const Caller& caller, Permission permission) {
  const auto& p = caller.permissions;
  std::optional<bool> flag;
  switch (permission) {
    case Permission::UpdateApplication: flag = p.can_update_application; break;
    case Permission::ModifyHubDatetime: flag = p.can_modify_hub_datetime; break;
    case Permission::DeleteRecipeLogs: flag = p.can_delete_recipe_logs; break;
    case Permission::DownloadRecipeLogs: flag = p.can_download_recipe_logs; break;
    case Permission::ModifyRecipes: flag = p.can_modify_recipes; break;
    case Permission::ModifyLibraries: flag = p.can_modify_libraries; break;
  }
  // An unset flag counts as not held.
  return flag.value_or(false);
}

bool may_act_for(const Caller& caller, UserId target) {
  if (caller.is_admin) return true;
  const auto number = target.number();
  // A standard caller acts only for itself. Caller 7 passes for a target whose number is 7 and
  // fails for 8 or for a target with no number; a negative caller id matches nothing.
  return number && caller.id >= 0 && *number == static_cast<std::uint64_t>(caller.id);
}

bool may_administer(const Caller& caller, std::optional<Permission> permission) {
  // The administrator role is always needed, and a named permission must be held as well. A
  // standard user holding the flag is still refused.
  return caller.is_admin && (!permission || holds(caller, *permission));
}

bool may_use_row(const Caller& caller, std::optional<std::int32_t> owner, bool is_public, RowAccess access) {
  // Administrators and the row's owner may do anything. Others may only read public rows, so a row
  // with no owner is open to them only for reading, and only when public.
  if (caller.is_admin || (owner && *owner == caller.id)) return true;
  return access == RowAccess::Read && is_public;
}

// These session-only overloads always take the database path with the fixed max age, never the
// accounts cache.
error::Result<Caller> require_login(const SessionState& session, kx_db::Connection& db) {
  return load_caller(session, db);
}

error::Result<Caller> require_user(const SessionState& session, kx_db::Connection& db, UserId target) {
  auto caller = load_caller(session, db);
  if (caller && !may_act_for(*caller, target)) return std::unexpected(refused());
  return caller;
}

error::Result<Caller> require_admin(const SessionState& session, kx_db::Connection& db,
                                    std::optional<Permission> permission) {
  auto caller = load_caller(session, db);
  if (caller && !may_administer(*caller, permission)) return std::unexpected(refused());
  return caller;
}

error::Result<Caller> require_row(const SessionState& session, kx_db::Connection& db,
                                  std::optional<std::int32_t> owner, bool is_public, RowAccess access) {
  auto caller = load_caller(session, db);
  if (caller && !may_use_row(*caller, owner, is_public, access)) return std::unexpected(refused());
  return caller;
}

}  // namespace kx_app_lib::web::guard
