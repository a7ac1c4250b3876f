#include "kx-core/kx-app-lib/web/auth/session_values.h"

#include <string>

#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/request/auth/token_json.h"

namespace kx_app_lib::web::auth::session_values {

namespace {

template <class T>
error::Result<std::optional<T>> read(const SessionState& session, std::string_view key) {
  const auto found = session.find(std::string(key));
  if (found == session.end()) return std::optional<T>{};
  auto value = kx_json::from_text<T>(found->second);
  if (!value) return std::unexpected(error::SessionGetError{value.error().text()});
  return std::optional<T>{std::move(*value)};
}

}  // namespace

error::Result<std::optional<User>> user(const SessionState& session) { return read<User>(session, kUid); }

error::Result<User> required_user(const SessionState& session) {
  auto found = user(session);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(error::ResponseCode::UserSessionNotFound);
  return std::move(**found);
}

error::Result<std::optional<request::auth::Token>> token(const SessionState& session, std::string_view key) {
  return read<request::auth::Token>(session, key);
}

void store(SessionState& session, const User& user) { session.insert_or_assign(std::string(kUid), kx_json::to_text(user)); }

void store(SessionState& session, std::string_view key, const request::auth::Token& token) {
  session.insert_or_assign(std::string(key), kx_json::to_text(token));
}

}  // namespace kx_app_lib::web::auth::session_values
