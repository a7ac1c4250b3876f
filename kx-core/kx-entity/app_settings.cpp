/*
 * Builds the default settings row, filling every setting except the time sync address, which stays
 * absent.
 */
#include "kx-core/kx-entity/app_settings.h"

#include <utility>

namespace kx_entity::app_settings {

Model Model::new_cfr21(std::string registration_code) {
  Model row;
  // Fixed to kRowId because the table holds only this single row.
  row.id = kRowId;
  row.registration_code = std::move(registration_code);
  row.cycle_registration_code = false;
  row.password_expiration_days = kDefaultPasswordExpirationDays;
  row.allowed_failed_login_attempts = kDefaultAllowedFailedLoginAttempts;
  row.failed_login_lockout_min = kDefaultFailedLoginLockoutMin;
  row.log_file_purge_days = kDefaultLogFilePurgeDays;
  return row;
}

}  // namespace kx_entity::app_settings
