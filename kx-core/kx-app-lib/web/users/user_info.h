#pragma once
// The body of an administrator's user edit: {"info": {...}}, every field of the info optional.

#include <cstdint>
#include <optional>

#include "kx-core/kx-entity/column.h"

namespace kx_app_lib::web::users::user_info {

struct UserInfo {
  std::optional<bool> locked;
  std::optional<kx_entity::Time> password_last_updated;
  std::optional<bool> password_update_requested;
  std::optional<bool> password_update_granted;
  std::optional<std::int32_t> failed_login_count;
  std::optional<kx_entity::Time> failed_login_lockout_start;
  std::optional<std::uint8_t> role;  // 1 standard user, 2 administrator

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

struct SetUserInfoRequestPayload {
  UserInfo info;

  friend bool operator==(const SetUserInfoRequestPayload&, const SetUserInfoRequestPayload&) = default;
};

}  // namespace kx_app_lib::web::users::user_info
