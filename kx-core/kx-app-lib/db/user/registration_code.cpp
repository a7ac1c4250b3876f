#include "kx-core/kx-app-lib/db/user/registration_code.h"

#include <openssl/crypto.h>

#include "kx-core/kx-app-lib/db/app_settings.h"

namespace kx_app_lib::db::user::auth {

bool is_valid_registration_code(std::string_view code, kx_db::Connection& db) {
  auto row = app_settings::get_app_settings_from_db(db);
  if (!row || !*row || !(*row)->registration_code) return false;
  const std::string& stored = *(*row)->registration_code;
  // The length is no secret worth hiding; the bytes are compared without an early exit.
  if (stored.size() != code.size()) return false;
  return CRYPTO_memcmp(stored.data(), code.data(), code.size()) == 0;
}

}  // namespace kx_app_lib::db::user::auth
