/*
 * Each function writes the database first, then hands the stored row to the accounts registry,
 * which refreshes its entry and publishes the change. A failure at any step returns before the
 * registry is touched, so the entry never holds a value the store lacks. update_info reads the row
 * before writing to tell which of role and lock moved. change_password always reports a password
 * change and forgets the in-memory reset request. update_permissions creates the row when missing,
 * then updates it. use_reset_grant writes a column the registry does not hold.
 */
#include "kx-core/kx-app-lib/state/accounts/changes.h"

#include "kx-core/kx-app-lib/db/user/info.h"
#include "kx-core/kx-app-lib/db/user/per_user_rows.h"
#include "kx-core/kx-app-lib/db/user/user.h"
#include "kx-core/kx-db/query.h"

namespace kx_app_lib::state::accounts {

error::Result<kx_entity::user::Model> update_info(Accounts& accounts,
                                                  const web::users::user_info::SetUserInfoRequestPayload& request,
                                                  std::int32_t user_id, const jobs::JobQueueHandle* queue,
                                                  kx_db::Connection& db) {
  // A failed read stops here, before anything is written.
  auto before = db::user::get_user_by_id_from_db(user_id, db);
  if (!before) return std::unexpected(before.error());
  auto stored = db::user::info::update_user(request, user_id, queue, db);
  if (!stored) return stored;
  AccountChange change;
  change.user_id = user_id;
  // A missing lock counts as false on both sides: locked null before and false after is no change.
  // When the account did not exist before, role and lock stay false and only the entry is
  // refreshed.
  if (*before) {
    change.role = (*before)->role != stored->role;
    change.lock = (*before)->locked.value_or(false) != stored->locked.value_or(false);
  }
  accounts.apply_user_row(*stored, change);
  return stored;
}

error::Result<kx_entity::user::Model> change_password(Accounts& accounts, std::string_view username,
                                                      std::string_view password, const jobs::JobQueueHandle* queue,
                                                      kx_db::Connection& db, const db::UtcClock& clock) {
  auto stored = db::user::info::update_user_password(username, password, queue, db, clock);
  if (!stored) return stored;
  AccountChange change;
  change.user_id = stored->id;
  // Set on every call, so ends_sessions() is true even when the new password equals the old one.
  change.password = true;
  accounts.apply_user_row(*stored, change);
  // The stored request is answered (both flags are cleared with the change); a claim or a void
  // left from it would otherwise decide the account's next request.
  accounts.reset_requests().drop(stored->id);
  return stored;
}

error::Result<kx_entity::user_permissions::Model> update_permissions(
    Accounts& accounts, std::int32_t user_id, const web::users::user_permissions::Permissions& given,
    kx_db::Connection& db) {
  // Unlike read_guard_data, which only reads, this creates a missing permissions row.
  auto row = db::user::get_or_create_user_permissions(user_id, db);
  if (!row) return std::unexpected(row.error());
  kx_entity::user_permissions::ActiveModel changes(std::move(*row));
  web::users::user_permissions::apply(given, changes);
  auto stored = kx_db::update(db, changes);
  if (!stored) return std::unexpected(stored.error());
  // The stored row refreshes the entry, not the given flags, and it is published only after the
  // update succeeded.
  accounts.apply_permissions_row(*stored);
  return std::move(*stored);
}

error::Result<void> use_reset_grant(Accounts& accounts, std::int32_t user_id, kx_db::Connection& db) {
  auto cleared = db.execute("UPDATE \"user\" SET \"password_update_granted\" = ? WHERE \"id\" = ?", {false, user_id});
  if (!cleared) return std::unexpected(cleared.error());
  // Not a column the guard reads: the entry stays as it is and nothing is published.
  (void)accounts;
  return {};
}

}  // namespace kx_app_lib::state::accounts
