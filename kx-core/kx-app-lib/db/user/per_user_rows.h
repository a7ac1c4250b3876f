#pragma once
// The per-user rows of "user_permissions" and "user_settings", made on first use.

#include <cstdint>

#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/user_permissions.h"
#include "kx-core/kx-entity/user_settings.h"

namespace kx_app_lib::db::user {

namespace permissions {
// The user's first permissions row; when there is none, one whose six flags are whether the
// user's role is administrator. Custom error "no user found" for an id without a user.
kx_db::Result<kx_entity::user_permissions::Model> get_or_create_user_permissions(std::int32_t user_id,
                                                                                 kx_db::Connection& db);
}  // namespace permissions

namespace settings {
// The user's first settings row, inserted when there is none. The user is not looked up: for an
// id without a user the insert fails on the foreign key.
kx_db::Result<kx_entity::user_settings::Model> get_or_create_user_settings(std::int32_t user_id,
                                                                           kx_db::Connection& db);
}  // namespace settings

using permissions::get_or_create_user_permissions;
using settings::get_or_create_user_settings;

}  // namespace kx_app_lib::db::user
