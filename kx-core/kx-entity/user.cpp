/*
 * Builds the listed form of a user by copying every field of a full row except password_hash,
 * which ModelSmall does not have.
 */
#include "kx-core/kx-entity/user.h"

namespace kx_entity::user {

ModelSmall ModelSmall::from(const Model& row) {
  return ModelSmall{row.id,
                    row.created_at,
                    row.locked,
                    row.username,
                    row.email,
                    row.password_last_updated,
                    row.password_update_requested,
                    row.password_update_granted,
                    row.failed_login_count,
                    row.failed_login_lockout_start,
                    row.role};
}

}  // namespace kx_entity::user
