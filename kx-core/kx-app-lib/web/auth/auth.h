#pragma once
// What the login, logout, self-registration and password-reset routes exchange with the
// front-end, and the logged-in user kept in the cookie session under "uid".

#include <cstdint>
#include <optional>
#include <string>

#include "kx-core/kx-entity/user.h"
#include "kx-core/kx-entity/user_permissions.h"
#include "kx-core/kx-entity/user_settings.h"

namespace kx_app_lib::web::auth {

// ---- request bodies and queries (every key required) ----

struct LoginRequestPayload {
  std::string username;
  std::string password;
  friend bool operator==(const LoginRequestPayload&, const LoginRequestPayload&) = default;
};

struct RegistrationAccessRequestPayload {
  std::string code;
  friend bool operator==(const RegistrationAccessRequestPayload&, const RegistrationAccessRequestPayload&) = default;
};

// Registration and password reset alike: the new password twice and the session token's text
// the client was handed in the step before.
struct ResetPasswordPayload {
  std::string username;
  std::string password;
  std::string password2;
  std::string token;
  friend bool operator==(const ResetPasswordPayload&, const ResetPasswordPayload&) = default;
};

struct ResetPasswordRequest {
  std::string username;
  friend bool operator==(const ResetPasswordRequest&, const ResetPasswordRequest&) = default;
};

// ---- answers (every key written, absent ones as null) ----

struct LoginResponsePayload {
  bool login = false;
  std::optional<std::string> user_id;  // decimal text: the front-end compares it as text
  std::optional<std::string> username;
  bool is_admin = false;
  std::optional<std::string> token;  // a password-reset token, only for an expired password
  std::optional<kx_entity::user_permissions::Model> permissions;
  std::optional<kx_entity::user_settings::Model> settings;
  friend bool operator==(const LoginResponsePayload&, const LoginResponsePayload&) = default;
};

struct LogoutResponsePayload {
  bool logout = false;
  friend bool operator==(const LogoutResponsePayload&, const LogoutResponsePayload&) = default;
};

struct RegistrationAccessResponsePayload {
  std::string token;
  std::uint64_t expiration_seconds = 0;
  friend bool operator==(const RegistrationAccessResponsePayload&, const RegistrationAccessResponsePayload&) = default;
};

struct ResetPasswordResponsePayload {
  std::optional<std::string> token;
  std::optional<std::string> username;
  std::uint16_t code = 0;
  friend bool operator==(const ResetPasswordResponsePayload&, const ResetPasswordResponsePayload&) = default;
};

// ---- the logged-in user ----

inline constexpr std::uint8_t kAdminRole = 2;

struct User {
  std::int32_t id = 0;
  std::string username;
  bool is_admin = false;
  bool is_anonymous = false;

  // From a stored row: an absent name is empty text; admin exactly when the role is 2.
  static User from(const kx_entity::user::Model& row);

  friend bool operator==(const User&, const User&) = default;
};

}  // namespace kx_app_lib::web::auth
