/*
 * Turns a stored account row into the session user; admin only for role kAdminRole, never
 * anonymous.
 */
#include "kx-core/kx-app-lib/web/auth/auth.h"

namespace kx_app_lib::web::auth {

User User::from(const kx_entity::user::Model& row) {
  return User{row.id, row.username.value_or(std::string{}), row.role == kAdminRole, false};
}

}  // namespace kx_app_lib::web::auth
