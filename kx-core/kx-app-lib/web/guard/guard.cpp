#include "kx-core/kx-app-lib/web/guard/guard.h"

#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::web::guard {

namespace {

error::Error refused() { return error::ResponseCode::Unauthorized; }

error::Result<Caller> load_caller(const SessionState& session, kx_db::Connection& db) {
  auto user = auth::session_values::required_user(session);
  if (!user) return std::unexpected(user.error());
  auto row = db::user::get_user_by_id_from_db(user->id, db);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(refused());
  Caller caller{user->id, (*row)->role == db::user::kAdminRole, {}};
  // Every account's flags are read: an administrator may grant a standard user a flag that
  // counts on its own (changing recipe code), while the administration routes still ask for
  // the administrator role besides the flag (`may_administer`).
  using P = kx_entity::user_permissions::Model;
  // Read, never created: the guard changes nothing.
  auto flags =
      kx_db::fetch_optional<P>(db, "SELECT * FROM \"user_permissions\" WHERE \"user_id\" = ? LIMIT 1", {user->id});
  if (!flags) return std::unexpected(flags.error());
  if (*flags) caller.permissions = std::move(**flags);
  return caller;
}

}  // namespace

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
  return flag.value_or(false);
}

bool may_act_for(const Caller& caller, UserId target) {
  if (caller.is_admin) return true;
  const auto number = target.number();
  return number && caller.id >= 0 && *number == static_cast<std::uint64_t>(caller.id);
}

bool may_administer(const Caller& caller, std::optional<Permission> permission) {
  return caller.is_admin && (!permission || holds(caller, *permission));
}

bool may_use_row(const Caller& caller, std::optional<std::int32_t> owner, bool is_public, RowAccess access) {
  if (caller.is_admin || (owner && *owner == caller.id)) return true;
  return access == RowAccess::Read && is_public;
}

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
