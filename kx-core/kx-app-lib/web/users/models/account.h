#pragma once
// The account records of the model routes: the permission table the front-end shows, and the
// bodies that change a user's permissions and settings.

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/user_permissions.h"

namespace kx_app_lib::web::users {

namespace user_permissions {

struct Permissions {
  std::optional<bool> can_update_application;
  std::optional<bool> can_modify_hub_datetime;
  std::optional<bool> can_delete_recipe_logs;
  std::optional<bool> can_download_recipe_logs;
  std::optional<bool> can_modify_recipes;
  std::optional<bool> can_modify_libraries;
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

struct SetUserPermissionsRequestPayload {
  Permissions permissions;
  friend bool operator==(const SetUserPermissionsRequestPayload&, const SetUserPermissionsRequestPayload&) = default;
};

// The flags given in the body set on the change set; the others keep their stored values.
void apply(const Permissions& given, kx_entity::user_permissions::ActiveModel& changes);

}  // namespace user_permissions

namespace user_settings {

// The user settings hold no column of their own: any object, or an empty array, reads.
struct Settings {
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct SetUserSettingsRequestPayload {
  Settings settings;
  friend bool operator==(const SetUserSettingsRequestPayload&, const SetUserSettingsRequestPayload&) = default;
};

}  // namespace user_settings

}  // namespace kx_app_lib::web::users

namespace kx_app_lib::web::data_row {

// {"permissions": [six rows]}: one row per flag in the fixed order; an absent flag shows false.
nlohmann::ordered_json user_permissions_data(const kx_entity::user_permissions::Model& row);
// {"settings": []}
nlohmann::ordered_json user_settings_data();

}  // namespace kx_app_lib::web::data_row
