#pragma once
// The answers that show accounts: the users list (the page of accounts, followed in the same
// object by the pagination block) and one account's summary. Neither ever holds a password hash.

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-entity/user_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::users {

struct GetUsersResponsePayload {
  std::optional<std::vector<kx_entity::user::ModelSmall>> users;
  friend bool operator==(const GetUsersResponsePayload&, const GetUsersResponsePayload&) = default;
};

struct GetUserInfoResponsePayload {
  std::optional<kx_entity::user::ModelSmall> info;
  friend bool operator==(const GetUserInfoResponsePayload&, const GetUserInfoResponsePayload&) = default;
};

}  // namespace kx_app_lib::web::users

template <>
struct kx_json::Record<kx_app_lib::web::users::GetUsersResponsePayload> {
  using T = kx_app_lib::web::users::GetUsersResponsePayload;
  static constexpr std::string_view name = "GetUsersResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("users", &T::users)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::GetUsersResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::users::GetUserInfoResponsePayload> {
  using T = kx_app_lib::web::users::GetUserInfoResponsePayload;
  static constexpr std::string_view name = "GetUserInfoResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("info", &T::info)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::GetUserInfoResponsePayload);
