/*
 * Gives the permissions row a kx_json Record, which names each JSON key and sets the order the
 * writer emits them in.
 */
#pragma once
// The JSON form of a user's permission row.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/user_permissions.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::user_permissions::Model> {
  using T = kx_entity::user_permissions::Model;
  static constexpr std::string_view name = "Model";
  // The keys are the column names in column order, ending in user_id. An absent flag is written as
  // null.
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("can_update_application", &T::can_update_application),
      kx_json::field("can_modify_hub_datetime", &T::can_modify_hub_datetime),
      kx_json::field("can_delete_recipe_logs", &T::can_delete_recipe_logs),
      kx_json::field("can_download_recipe_logs", &T::can_download_recipe_logs),
      kx_json::field("can_modify_recipes", &T::can_modify_recipes),
      kx_json::field("can_modify_libraries", &T::can_modify_libraries),
      kx_json::field("user_id", &T::user_id),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_entity::user_permissions::Model);
