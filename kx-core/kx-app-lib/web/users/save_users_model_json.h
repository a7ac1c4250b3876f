/*
 * Registers the JSON keys of the model save body, and its code is built once in
 * save_users_model_json.cpp.
 */
#pragma once
// The reader and writer of the model save body.

#include <string_view>
#include <tuple>

#include "kx-core/common/types/user_json.h"
#include "kx-core/kx-app-lib/web/users/save_users_model.h"
#include "kx-core/kx-json/flags.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::web::users::models::SaveUsersModelRequestPayload> {
  using T = kx_app_lib::web::users::models::SaveUsersModelRequestPayload;
  static constexpr std::string_view name = "SaveUsersModelRequestPayload";
  // force is required and takes true, false, 0 or 1. current takes the same values but reads as
  // absent for any other value. The member is_public is read from the key "public", and every
  // other key equals its member name.
  static constexpr auto fields = std::tuple{
      kx_json::field_with<kx_json::BoolFromInt>("force", &T::force),
      kx_json::field("name", &T::name),
      kx_json::field("id", &T::id),
      kx_json::field("public", &T::is_public),
      kx_json::field("description", &T::description),
      kx_json::field("layout", &T::layout),
      kx_json::field("setup", &T::setup),
      kx_json::field("sandbox_data", &T::sandbox_data),
      kx_json::field("code", &T::code),
      kx_json::field_with<kx_json::OptionalBoolFromInt>("current", &T::current),
      kx_json::field("user_id", &T::user_id),
      kx_json::field("mode", &T::mode),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::models::SaveUsersModelRequestPayload);
