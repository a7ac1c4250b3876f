/*
 * Registers the JSON keys of the administrator's user edit: the inner info record and its {"info":
 * ...} wrapper. Both readers and writers are built once in user_info_json.cpp.
 */
#pragma once
// Readers and writers of the user edit body. Flags are JSON true or false only.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/users/user_info.h"
#include "kx-core/kx-json/date_time.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::web::users::user_info::UserInfo> {
  using T = kx_app_lib::web::users::user_info::UserInfo;
  static constexpr std::string_view name = "UserInfo";
  // Keys equal member names. Unlike the save body, no field here uses the int-to-bool converters,
  // so 0 or 1 are not read as flags. The two time fields go through the date_time codec included
  // above.
  static constexpr auto fields = std::tuple{
      kx_json::field("locked", &T::locked),
      kx_json::field("password_last_updated", &T::password_last_updated),
      kx_json::field("password_update_requested", &T::password_update_requested),
      kx_json::field("password_update_granted", &T::password_update_granted),
      kx_json::field("failed_login_count", &T::failed_login_count),
      kx_json::field("failed_login_lockout_start", &T::failed_login_lockout_start),
      kx_json::field("role", &T::role),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::user_info::UserInfo);

template <>
struct kx_json::Record<kx_app_lib::web::users::user_info::SetUserInfoRequestPayload> {
  using T = kx_app_lib::web::users::user_info::SetUserInfoRequestPayload;
  static constexpr std::string_view name = "SetUserInfoRequestPayload";
  // The whole edit sits under the single key "info".
  static constexpr auto fields = std::tuple{kx_json::field("info", &T::info)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::users::user_info::SetUserInfoRequestPayload);
