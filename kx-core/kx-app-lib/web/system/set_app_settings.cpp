/*
 * Copies the settings a request gives into an entity change set and leaves unset every column the
 * request omits. Text columns treat an empty text as a request to clear them. The other columns
 * are set only when given.
 */
#include "kx-core/kx-app-lib/web/system/set_app_settings.h"

namespace kx_app_lib::web::system {

namespace {

using Model = kx_entity::app_settings::Model;

// An empty text clears the column: the front-end's way of removing a code or an address.
void set_text(kx_entity::app_settings::ActiveModel& changes, std::optional<std::string> Model::*member,
              const std::optional<std::string>& given) {
  if (!given) return;
  // Example: "" sets the column to null, "ABC" sets it to "ABC", and an absent value leaves it
  // untouched.
  if (given->empty()) changes.set(member, std::nullopt);
  else changes.set(member, *given);
}

template <class T>
void set_given(kx_entity::app_settings::ActiveModel& changes, std::optional<T> Model::*member,
               const std::optional<T>& given) {
  // Sets the column only when a value is given; it is never cleared here.
  if (given) changes.set(member, given);
}

}  // namespace

// Only the seven columns listed below can change; any other Model column in the request is
// ignored.
void update_app_settings_model(const SetAppSettingsRequestPayload& request,
                               kx_entity::app_settings::ActiveModel& changes) {
  const Model& given = request.app_settings;
  set_text(changes, &Model::registration_code, given.registration_code);
  set_given(changes, &Model::cycle_registration_code, given.cycle_registration_code);
  set_given(changes, &Model::password_expiration_days, given.password_expiration_days);
  set_given(changes, &Model::allowed_failed_login_attempts, given.allowed_failed_login_attempts);
  set_given(changes, &Model::failed_login_lockout_min, given.failed_login_lockout_min);
  set_given(changes, &Model::log_file_purge_days, given.log_file_purge_days);
  set_text(changes, &Model::time_sync_address, given.time_sync_address);
}

}  // namespace kx_app_lib::web::system
