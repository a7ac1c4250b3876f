/*
 * Reads a "join" payload into two user ids and decides whether a session user may join that room.
 * The payload is either an object with both keys or a two-element array. Joining needs a checked
 * user whose own id is the application user, and a room that is either that same user or, for an
 * admin, the lab room.
 */
#include "kx-ws/session/join.h"

namespace kx_ws::session {

namespace {
using common::types::user::UserId;

std::optional<UserId> read_user(const nlohmann::json& value) {
  auto user = common::types::user::user_id_from_json(value);
  if (!user) return std::nullopt;
  return *user;
}
}  // namespace

std::optional<JoinMessage> read_join(const nlohmann::json& payload) {
  std::optional<UserId> user;
  std::optional<UserId> app_user;
  if (payload.is_object()) {
    if (!payload.contains("user_id") || !payload.contains("app_user_id")) return std::nullopt;
    user = read_user(payload.at("user_id"));
    app_user = read_user(payload.at("app_user_id"));
  } else if (payload.is_array() && payload.size() == 2) {
    user = read_user(payload.at(0));
    app_user = read_user(payload.at(1));
  }
  // Any other shape, such as a string or an array of three, reaches here with both ids empty and
  // is refused as well.
  if (!user || !app_user) return std::nullopt;
  return JoinMessage{*user, *app_user};
}

bool may_join(const std::optional<SessionUser>& user, const JoinMessage& join) {
  if (!user) return false;
  const auto own = UserId::user(static_cast<std::uint64_t>(user->id));
  if (join.app_user_id != own) return false;
  if (join.user_id == UserId::lab()) return user->admin;
  return join.user_id == own;
}

}  // namespace kx_ws::session
