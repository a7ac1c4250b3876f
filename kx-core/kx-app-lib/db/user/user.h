#pragma once
// Application accounts: lookups, the account templates, creation (with its audit event, in one
// transaction) and the reserved accounts start-up makes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/user.h"

namespace common::system {
struct SystemSettings;
}  // namespace common::system

namespace kx_app_lib::db::user {

using kx_entity::user::ActiveModel;
using kx_entity::user::is_reserved_username;
using kx_entity::user::Model;

inline constexpr std::uint8_t kAdminRole = 2;
inline constexpr std::uint8_t kStandardRole = 1;

// The reserved accounts' password when the installation sets none
// (`deployment.reserved_users_password` in settings.toml).
inline constexpr std::string_view kBuiltInReservedUsersPassword = "quillfen";
std::string_view reserved_users_password(const common::system::SystemSettings& settings);

kx_db::Result<std::optional<Model>> get_user_by_id_from_db(std::int32_t id, kx_db::Connection& db);
// Exact, case-sensitive name; the first such row.
kx_db::Result<std::optional<Model>> get_user_by_name_from_db(std::string_view name, kx_db::Connection& db);

// A standard account with an empty name and no password; id left to the database.
ActiveModel generate_default_user_model();
// "admin" (id 1, role 2) and "guest" (id 2, role 1), each with a fresh hash of `password`.
error::Result<ActiveModel> generate_admin_user_model(std::string_view password);
error::Result<ActiveModel> generate_guest_user_model(std::string_view password);

// Stamps created_at and password_last_updated, then in one transaction that holds the write
// lock: refuses a name already taken (ResponseError UsernameAlreadyExists), inserts the account
// and its CreateAccount event. Both are stored, or neither.
error::Result<Model> create_user(ActiveModel user, kx_db::Connection& db, const UtcClock& clock = UtcClock{});

// Self-registration: the default template with this name and password hash text, created as
// create_user does.
error::Result<Model> create_new_user(std::string username, std::string password_hash, kx_db::Connection& db,
                                     const UtcClock& clock = UtcClock{});

// "admin", then "guest": created with `password` when no account has the name. The password is
// hashed only for an account that is missing. The first error ends the call.
error::Result<void> maybe_create_reserved_users(kx_db::Connection& db, std::string_view password,
                                                const UtcClock& clock = UtcClock{});

}  // namespace kx_app_lib::db::user
