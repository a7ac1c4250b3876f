/*
 * Builds the application settings table that the front-end edits, one JSON row per setting in a
 * fixed order, from a stored settings row.
 */
#include "kx-core/kx-app-lib/web/data_row/data_row.h"

#include <cstdint>

namespace kx_app_lib::web::data_row {

namespace {

using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;
using OptInt = std::optional<std::int32_t>;

// Integer rows share one shape: lower bound 0, the given upper bound, and the same default for
// admins and standard users. For example, password_expiration_days gets min 0, max 365 and both
// defaults 365.
DataRow<OptInt> int_row(std::string_view column, std::string_view display, std::string_view hint, std::int32_t max,
                        std::int32_t default_value, OptInt value) {
  return {default_value, default_value, display, hint, column, "int", OptInt{0}, OptInt{max}, value};
}

}  // namespace

AppSettingsData AppSettingsData::from(const kx_entity::app_settings::Model& s) {
  AppSettingsData data;
  // Text and flag rows carry no defaults and no bounds, so those keys are written null. An unset
  // stored value is written null as well.
  data.rows.push_back(DataRow<OptText>{std::nullopt, std::nullopt, "registration access code",
                                       "Set the access code a new user must enter to create an account.",
                                       "registration_code", "str", std::nullopt, std::nullopt, s.registration_code}
                          .to_json());
  data.rows.push_back(
      DataRow<OptBool>{std::nullopt, std::nullopt, "cycle registration access code",
                       "Set this value to True to cycle the registration access code after each registration event.",
                       "cycle_registration_code", "bool", std::nullopt, std::nullopt, s.cycle_registration_code}
          .to_json());
  // The push order is the order of the array the front-end receives.
  data.rows.push_back(int_row("password_expiration_days", "password expiration (days)",
                              "Set the number of days between required user password resets.", 365, 365,
                              s.password_expiration_days)
                          .to_json());
  data.rows.push_back(
      int_row("allowed_failed_login_attempts", "allowed failed login attempts (number)",
              "Set the number of allowed failed login attempts before locking a user's account.", 1000, 5,
              s.allowed_failed_login_attempts)
          .to_json());
  // Lockout minutes share the attempts row's range, 0 to 1000 with 5 suggested.
  data.rows.push_back(
      int_row("failed_login_lockout_min", "failed login lockout time (minutes)",
              "Set the time (in minutes) to lock a user account after exceeding the allowed login attempts.", 1000, 5,
              s.failed_login_lockout_min)
          .to_json());
  // Log retention is capped at 90 days with 5 suggested, unlike the other day count.
  data.rows.push_back(int_row("log_file_purge_days", "purge system log events older than (days)",
                              "Set the duration (in days) to keep system log events.", 90, 5, s.log_file_purge_days)
                          .to_json());
  // The address is kept as free text; no format is checked here.
  data.rows.push_back(
      DataRow<OptText>{std::nullopt, std::nullopt, "time sync server address",
                       "Set the socket address (for example 192.168.1.10:9000) from which to fetch time "
                       "synchronization data.",
                       "time_sync_address", "str", std::nullopt, std::nullopt, s.time_sync_address}
          .to_json());
  return data;
}

}  // namespace kx_app_lib::web::data_row
