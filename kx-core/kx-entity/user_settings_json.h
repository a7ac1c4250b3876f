/*
 * Tells the JSON layer how to write a user_settings Model: its record name "Model" and two fields,
 * id and user_id, each bound to its member.
 */
#pragma once
// The JSON form of a user's settings row.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/user_settings.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::user_settings::Model> {
  using T = kx_entity::user_settings::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("user_id", &T::user_id),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_entity::user_settings::Model);
