#pragma once
// The one check every route makes, right after it has read its path and before it changes
// anything: who the session's user is, and whether that user may act on what the request names.
//
// The user's role and permission flags are read from the stored rows at each request, never from
// the session copy, so a right an administrator revokes counts at the next request. An account
// that no longer exists is refused.
//
// Refusals: no "uid" in the session → ResponseError UserSessionNotFound (16); a "uid" that does
// not read → SessionGetError; any other refusal → ResponseError Unauthorized (1).

#include <cstdint>
#include <optional>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-entity/user_permissions.h"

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

// ---- the checks routes call ----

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
