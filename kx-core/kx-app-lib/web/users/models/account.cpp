/*
 * Applies a permissions edit body to a permissions change set, and builds the permission and
 * settings tables the front-end shows. apply writes only the flags the body carries.
 * user_permissions_data always lists all six flags in one fixed order, each as a bool DataRow.
 * user_settings_data always answers an empty list.
 */
#include "kx-core/kx-app-lib/web/users/models/account.h"

#include "kx-core/kx-app-lib/web/data_row/data_row.h"

namespace kx_app_lib::web::users::user_permissions {

// Each test is on presence, not on value, so a given false still passes and is written. A body
// holding only can_modify_recipes changes that one column and leaves the other five slots as they
// were.
void apply(const Permissions& given, kx_entity::user_permissions::ActiveModel& changes) {
  using M = kx_entity::user_permissions::Model;
  if (given.can_update_application) changes.set(&M::can_update_application, given.can_update_application);
  if (given.can_modify_hub_datetime) changes.set(&M::can_modify_hub_datetime, given.can_modify_hub_datetime);
  if (given.can_delete_recipe_logs) changes.set(&M::can_delete_recipe_logs, given.can_delete_recipe_logs);
  if (given.can_download_recipe_logs) changes.set(&M::can_download_recipe_logs, given.can_download_recipe_logs);
  if (given.can_modify_recipes) changes.set(&M::can_modify_recipes, given.can_modify_recipes);
  if (given.can_modify_libraries) changes.set(&M::can_modify_libraries, given.can_modify_libraries);
}

}  // namespace kx_app_lib::web::users::user_permissions

namespace kx_app_lib::web::data_row {

nlohmann::ordered_json user_permissions_data(const kx_entity::user_permissions::Model& row) {
  struct Flag {
    std::string_view display;
    std::string_view column;
    std::optional<bool> value;
  };
  // The order of this array is the row order of the answer. display is the text shown, and column
  // is the flag's column name.
  const std::array<Flag, 6> flags{{
      {"User can update the Hub's application software.", "can_update_application", row.can_update_application},
      {"User can modify Hub's date and time.", "can_modify_hub_datetime", row.can_modify_hub_datetime},
      {"User can delete Lab recipe log files.", "can_delete_recipe_logs", row.can_delete_recipe_logs},
      {"User can download Lab recipe log files.", "can_download_recipe_logs", row.can_download_recipe_logs},
      {"User can modify Recipe code.", "can_modify_recipes", row.can_modify_recipes},
      {"User can modify local Library packages.", "can_modify_libraries", row.can_modify_libraries},
  }};
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Flag& flag : flags) {
    // A flag stored as NULL shows as false, through value_or.
    rows.push_back(DataRow<bool>{true, false, flag.display, "", flag.column, "bool", std::nullopt, std::nullopt,
                                 flag.value.value_or(false)}
                       .to_json());
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["permissions"] = std::move(rows);
  return out;
}

// Settings have no columns, so the table is always empty.
nlohmann::ordered_json user_settings_data() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = nlohmann::ordered_json::array();
  return out;
}

}  // namespace kx_app_lib::web::data_row
