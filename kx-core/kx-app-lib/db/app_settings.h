#pragma once
// The database-held application settings: the single row of "app_settings" (id 1), created with
// the defaults by its first reader.
//
// The default registration code is an installation setting (`deployment.registration_code` in
// settings.toml, the built-in code when absent): callers pass default_registration_code(settings).

#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/web/system/set_app_settings.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/app_settings.h"

namespace common::system {
struct SystemSettings;
}  // namespace common::system

namespace kx_app_lib::db::app_settings {

using kx_entity::app_settings::ActiveModel;
using kx_entity::app_settings::Model;

inline constexpr std::string_view kBuiltInRegistrationCode = "brindlow";
inline constexpr std::size_t kCycledRegistrationCodeLength = 12;

// The code a new settings row starts with.
std::string_view default_registration_code(const common::system::SystemSettings& settings);

// The row with id 1, if the table has it.
kx_db::Result<std::optional<Model>> get_app_settings_from_db(kx_db::Connection& db);

// The default row as a change set whose every slot is unchanged, so an insert writes all eight
// columns (id 1 included, time_sync_address as NULL).
ActiveModel generate_app_settings_model(std::string registration_code);

// Inserts the change set and returns the stored row.
kx_db::Result<Model> create_app_settings(const ActiveModel& row, kx_db::Connection& db);

// The row, created with the defaults when the table has none. Two first callers at once both
// get the one row: the default is inserted only if no row 1 exists by then, and read back.
kx_db::Result<Model> get_or_create_app_settings(kx_db::Connection& db, std::string_view registration_code);

// Applies the edit to the row (created first when missing) and returns the row as stored
// afterwards; only the settings the request gives are written.
kx_db::Result<Model> update_app_settings(const web::system::SetAppSettingsRequestPayload& request,
                                         kx_db::Connection& db, std::string_view registration_code);

// After a self-registration: when the row asks for it, the registration code is replaced by 12
// random characters of the 73-character token alphabet. A missing row does nothing.
kx_db::Result<void> maybe_cycle_registration_code(kx_db::Connection& db);

}  // namespace kx_app_lib::db::app_settings
