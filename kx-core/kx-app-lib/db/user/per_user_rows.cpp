/*
 * Get-or-create for the two per-user tables. Each reads the first row for the user id and returns
 * it; otherwise it inserts a new row and returns what the insert gives back. Permissions depend on
 * the user's role, so only that path loads the user, while settings are inserted with only the
 * user id set.
 */
#include "kx-core/kx-app-lib/db/user/per_user_rows.h"

#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::db::user {

namespace permissions {

kx_db::Result<kx_entity::user_permissions::Model> get_or_create_user_permissions(std::int32_t user_id,
                                                                                 kx_db::Connection& db) {
  using P = kx_entity::user_permissions::Model;
  auto found =
      kx_db::fetch_optional<P>(db, "SELECT * FROM \"user_permissions\" WHERE \"user_id\" = ? LIMIT 1", {user_id});
  if (!found) return std::unexpected(found.error());
  // An existing row is returned as stored, even if the user's role has changed since it was made.
  if (*found) return std::move(**found);
  auto user = get_user_by_id_from_db(user_id, db);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(kx_db::custom_error("no user found"));
  // Example: a user whose role equals kAdminRole gets all six flags true; any other role gets all
  // six false.
  const bool admin = (*user)->role == kAdminRole;
  kx_entity::user_permissions::ActiveModel row;
  row.set(&P::can_update_application, admin);
  row.set(&P::can_modify_hub_datetime, admin);
  row.set(&P::can_delete_recipe_logs, admin);
  row.set(&P::can_download_recipe_logs, admin);
  row.set(&P::can_modify_recipes, admin);
  row.set(&P::can_modify_libraries, admin);
  row.set(&P::user_id, user_id);
  return kx_db::insert(db, row);
}

}  // namespace permissions

namespace settings {

kx_db::Result<kx_entity::user_settings::Model> get_or_create_user_settings(std::int32_t user_id,
                                                                           kx_db::Connection& db) {
  using S = kx_entity::user_settings::Model;
  auto found = kx_db::fetch_optional<S>(db, "SELECT * FROM \"user_settings\" WHERE \"user_id\" = ? LIMIT 1", {user_id});
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  kx_entity::user_settings::ActiveModel row;
  row.set(&S::user_id, user_id);
  return kx_db::insert(db, row);
}

}  // namespace settings

}  // namespace kx_app_lib::db::user
