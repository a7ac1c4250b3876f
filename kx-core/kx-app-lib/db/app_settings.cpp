/*
 * Reads and writes the single application-settings row by its fixed id. get_or_create_app_settings
 * is the base the other functions build on: it reads the row, inserts the default row only when it
 * is missing, and reads again. update_app_settings applies a request's changes to that row.
 * maybe_cycle_registration_code swaps the registration code for a random one when the row's flag
 * is set. Every database error is passed up unchanged.
 */
#include "kx-core/kx-app-lib/db/app_settings.h"

#include <utility>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-db/query.h"
#include "kx-core/kx-util/password/password.h"

namespace kx_app_lib::db::app_settings {

namespace {

using kx_entity::app_settings::kRowId;

}  // namespace

std::string_view default_registration_code(const common::system::SystemSettings& settings) {
  const auto& held = settings.deployment.registration_code;
  // This is the installation's code when one is set, otherwise the built-in constant. The returned
  // view points into settings, so it is valid only while settings lives.
  return held ? std::string_view{*held} : kBuiltInRegistrationCode;
}

kx_db::Result<std::optional<Model>> get_app_settings_from_db(kx_db::Connection& db) {
  return kx_db::find_by_id<Model>(db, kRowId);
}

ActiveModel generate_app_settings_model(std::string registration_code) {
  return ActiveModel(Model::new_cfr21(std::move(registration_code)));
}

kx_db::Result<Model> create_app_settings(const ActiveModel& row, kx_db::Connection& db) {
  return kx_db::insert(db, row);
}

kx_db::Result<Model> get_or_create_app_settings(kx_db::Connection& db, std::string_view registration_code) {
  auto found = get_app_settings_from_db(db);
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  // Another caller may insert the row between the read and this insert: then this one is
  // ignored and both read the same row.
  auto inserted = kx_db::insert_or_ignore(db, generate_app_settings_model(std::string(registration_code)));
  if (!inserted) return std::unexpected(inserted.error());
  auto stored = get_app_settings_from_db(db);
  if (!stored) return std::unexpected(stored.error());
  // The insert succeeded or was ignored, yet no row can be read back; this case becomes a
  // not-found error rather than an empty value.
  if (!*stored) return std::unexpected(kx_db::record_not_found("the application settings row was not stored"));
  return std::move(**stored);
}

kx_db::Result<Model> update_app_settings(const web::system::SetAppSettingsRequestPayload& request,
                                         kx_db::Connection& db, std::string_view registration_code) {
  auto row = get_or_create_app_settings(db, registration_code);
  if (!row) return std::unexpected(row.error());
  ActiveModel changes(std::move(*row));
  web::system::update_app_settings_model(request, changes);
  return kx_db::update(db, changes);
}

kx_db::Result<void> maybe_cycle_registration_code(kx_db::Connection& db) {
  auto row = get_app_settings_from_db(db);
  if (!row) return std::unexpected(row.error());
  // If there is no row, or the flag is anything other than true, the function returns success
  // without writing anything.
  if (!*row || (*row)->cycle_registration_code != true) return {};
  ActiveModel changes(std::move(**row));
  changes.set(&Model::registration_code, kx_util::password::random_string(kCycledRegistrationCodeLength));
  auto stored = kx_db::update(db, changes);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace kx_app_lib::db::app_settings
