#pragma once
// The self-registration code test.

#include <string_view>

#include "kx-core/kx-db/connection.h"

namespace kx_app_lib::db::user::auth {

// True only when the settings row exists and holds exactly this code (same length, byte for
// byte), compared in constant time. A missing row, an absent code and a read error refuse; the
// row is not created here.
bool is_valid_registration_code(std::string_view code, kx_db::Connection& db);

}  // namespace kx_app_lib::db::user::auth
