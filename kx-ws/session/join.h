#pragma once
// The "join" payload and who may join which room.

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/db/timestamp.h"

namespace kx_ws::session {

struct JoinMessage {
  common::types::user::UserId user_id;
  common::types::user::UserId app_user_id;
};

// {"user_id", "app_user_id"} (other keys ignored) or the array of the two; none when unreadable.
std::optional<JoinMessage> read_join(const nlohmann::json& payload);

// Who the socket's cookie says it is: the account id, whether the account's role is admin (as
// last checked), and when the login was issued (checked again before each request that needs a
// right).
struct SessionUser {
  std::int32_t id = 0;
  bool admin = false;
  kx_app_lib::db::UtcTime issued{};
};

// A socket joins only its own user, as its own application user; the lab room needs an admin.
bool may_join(const std::optional<SessionUser>& user, const JoinMessage& join);

}  // namespace kx_ws::session
