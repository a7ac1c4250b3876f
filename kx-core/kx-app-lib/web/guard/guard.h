#pragma once
// The one check every route makes, right after it has read its path and before it changes
// anything: who the session's user is, and whether that user may act on what the request names.
//
// The user's role, lock and permission flags are those the account has now, never the session
// copy, so a right an administrator revokes counts at the next request. The checks that take the
// request read them from the accounts registry (state/accounts), which every account change
// refreshes; the checks that take only the session read the stored rows.
//
// A session ends by itself: one issued before the account's password last changed, one without
// its issue time (sealed before sessions carried it), and one older than the longest a login
// lasts are no session. A locked account is refused like one that no longer exists.
//
// Refusals: no "uid" in the session, or a session that has ended → ResponseError
// UserSessionNotFound (16); a "uid" that does not read → SessionGetError; any other refusal →
// ResponseError Unauthorized (1).

#include <chrono>
#include <cstdint>
#include <optional>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-entity/user_permissions.h"

namespace kx_app_lib::server::http {
struct Exchange;
}
namespace kx_app_lib::state::accounts {
class Accounts;
}

namespace kx_app_lib::web::guard {

using common::types::user::UserId;
using server::session::SessionState;

// The six flags an administrator may hold.
enum class Permission : std::uint8_t {
  UpdateApplication,
  ModifyHubDatetime,
  DeleteRecipeLogs,
  DownloadRecipeLogs,
  ModifyRecipes,
  ModifyLibraries,
};

// The session's user as the database has it now.
struct Caller {
  std::int32_t id = 0;
  bool is_admin = false;
  // The stored row; an account without one holds no flag.
  kx_entity::user_permissions::Model permissions;
};

enum class RowAccess : std::uint8_t { Read, Change };

// ---- the decisions, on a caller already known ----

bool holds(const Caller& caller, Permission permission);
// Its own numbered id, or any id and the lab user "L" for an administrator.
bool may_act_for(const Caller& caller, UserId target);
bool may_administer(const Caller& caller, std::optional<Permission> permission);
// A stored row: its owner or an administrator; also anyone reading a public row.
bool may_use_row(const Caller& caller, std::optional<std::int32_t> owner, bool is_public, RowAccess access);

// ---- the session and the account ----

// The session's user id while the session lasts at `now`: refused as described above.
error::Result<std::int32_t> session_user_id(const SessionState& session, db::UtcTime now,
                                            std::chrono::nanoseconds max_age);
// A login issued at `issued` still lasts at `now`. A session from more than a minute ahead of the
// clock is no session either: the clock was set back, and its age cannot be told.
bool session_lasts(db::UtcTime issued, db::UtcTime now, std::chrono::nanoseconds max_age);
// The account behind a session id issued at `issued`, as the registry has it (read from the
// database on first use); refused when it is gone or locked, no session when the password
// changed after `issued`.
error::Result<Caller> account_caller(std::int32_t id, db::UtcTime issued, state::accounts::Accounts& accounts,
                                     kx_db::Connection& db);

// ---- the checks routes call ----

// With the request: the accounts registry of its application state, and its clock. A request
// without a state (a bare test application) falls back to the stored rows.
error::Result<Caller> require_login(const server::http::Exchange& exchange, kx_db::Connection& db);
error::Result<Caller> require_user(const server::http::Exchange& exchange, kx_db::Connection& db, UserId target);
error::Result<Caller> require_admin(const server::http::Exchange& exchange, kx_db::Connection& db,
                                    std::optional<Permission> permission = std::nullopt);
error::Result<Caller> require_row(const server::http::Exchange& exchange, kx_db::Connection& db,
                                  std::optional<std::int32_t> owner, bool is_public, RowAccess access);

// With the session alone: the stored rows, read at each call, and the system clock.

// Any logged-in user whose account still exists.
error::Result<Caller> require_login(const SessionState& session, kx_db::Connection& db);
// A route that acts for the user in its path or body.
error::Result<Caller> require_user(const SessionState& session, kx_db::Connection& db, UserId target);
// An administration route, with the flag that fits it if there is one.
error::Result<Caller> require_admin(const SessionState& session, kx_db::Connection& db,
                                    std::optional<Permission> permission = std::nullopt);
// A route that reads or changes one stored row.
error::Result<Caller> require_row(const SessionState& session, kx_db::Connection& db,
                                  std::optional<std::int32_t> owner, bool is_public, RowAccess access);

}  // namespace kx_app_lib::web::guard
