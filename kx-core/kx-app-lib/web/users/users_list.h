#pragma once
// The users list answer: the page of accounts (never with their password hashes), followed in the
// same object by the pagination block.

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

}  // namespace kx_app_lib::web::users

template <>
struct kx_json::Record<kx_app_lib::web::users::GetUsersResponsePayload> {
  using T = kx_app_lib::web::users::GetUsersResponsePayload;
  static constexpr std::string_view name = "GetUsersResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("users", &T::users)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::users::GetUsersResponsePayload);
