#pragma once
// What the background worker does to the database when it starts: the reserved accounts are made
// when missing, the application settings row is made when missing (so a new user can register with
// the installation's code before anyone has logged in), then every row of "recordable" (which
// nothing else reads) is deleted. Each step's
// outcome is logged under the target kx_app_lib::db; a failure does not stop the next step.

#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-db/connection.h"

namespace kx_app_lib::db {

// `reserved_users_password` comes from user::reserved_users_password(settings),
// `registration_code` from app_settings::default_registration_code(settings).
void on_start(kx_db::Connection& db, std::string_view reserved_users_password, std::string_view registration_code,
              const UtcClock& clock = UtcClock{});

}  // namespace kx_app_lib::db
