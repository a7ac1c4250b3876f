#pragma once
// The body of the application-settings edit (POST api/system/application/settings): the
// settings to change, in the settings row's JSON form; each setting may be left out or null.

#include "kx-core/kx-entity/app_settings.h"

namespace kx_app_lib::web::system {

struct SetAppSettingsRequestPayload {
  kx_entity::app_settings::Model app_settings;

  friend bool operator==(const SetAppSettingsRequestPayload&, const SetAppSettingsRequestPayload&) = default;
};

// Copies each setting the request gives into the change set as a value to write. A given
// non-empty text is set, a given empty text sets the column to NULL; a given flag or number is
// set; a setting not given leaves its slot as it was. The id slot is never touched.
void update_app_settings_model(const SetAppSettingsRequestPayload& request,
                               kx_entity::app_settings::ActiveModel& changes);

}  // namespace kx_app_lib::web::system
