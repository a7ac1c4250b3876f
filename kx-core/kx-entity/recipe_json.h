#pragma once
// The JSON form of stored recipes: sent to the front-end, put into download archives and read back
// from uploads. Every key is written, an absent value as null; times end in "Z".

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/recipe.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::recipe::Model> {
  using T = kx_entity::recipe::Model;
  static constexpr std::string_view name = "Model";
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("name", &T::name),
      kx_json::field("code", &T::code),
      kx_json::field("setup", &T::setup),
      kx_json::field("sandbox_data", &T::sandbox_data),
      kx_json::field("description", &T::description),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field("public", &T::is_public),
      kx_json::field("user_id", &T::user_id),
      kx_json::field("layout", &T::layout),
  };
};
KX_JSON_COMPILED_ONCE(kx_entity::recipe::Model);
