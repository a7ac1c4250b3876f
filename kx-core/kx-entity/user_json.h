/*
 * Gives ModelSmall a kx_json Record: the JSON key for each member, the order the writer emits them
 * in, and the record name ModelSmall.
 */
#pragma once
// The JSON form of a user: only the list record, so a password hash is never written as JSON.

#include <string_view>
#include <tuple>

#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_entity::user::ModelSmall> {
  using T = kx_entity::user::ModelSmall;
  static constexpr std::string_view name = "ModelSmall";
  // The keys are the column names in column order. There is no password_hash key, since ModelSmall
  // has no such member.
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("created_at", &T::created_at),
      kx_json::field("locked", &T::locked),
      kx_json::field("username", &T::username),
      kx_json::field("email", &T::email),
      kx_json::field("password_last_updated", &T::password_last_updated),
      kx_json::field("password_update_requested", &T::password_update_requested),
      kx_json::field("password_update_granted", &T::password_update_granted),
      kx_json::field("failed_login_count", &T::failed_login_count),
      kx_json::field("failed_login_lockout_start", &T::failed_login_lockout_start),
      kx_json::field("role", &T::role),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_entity::user::ModelSmall);
