/*
 * Maps each account record to JSON by pairing a key text with a member pointer. It declares the
 * code for each record compiled once, in auth_json.cpp, rather than in every file that includes
 * this header. Request records and User go both ways, while answers are declared write-only. The
 * permissions and settings inside the login answer use the records from their own included
 * headers. User's keys make up the text that session_values stores under "uid" and reads back on
 * every guarded request, so a change here changes that stored format.
 */
#pragma once
// Readers and writers of the account records. Request records and the session user are read and
// written; answers are only written.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/auth/auth.h"
#include "kx-core/kx-entity/user_json.h"
#include "kx-core/kx-entity/user_permissions_json.h"
#include "kx-core/kx-entity/user_settings_json.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::web::auth::LoginRequestPayload> {
  using T = kx_app_lib::web::auth::LoginRequestPayload;
  static constexpr std::string_view name = "LoginRequestPayload";
  // Key texts equal the member names one for one. A renamed member must keep its old key text, or
  // the front-end's bodies stop matching.
  static constexpr auto fields = std::tuple{
      kx_json::field("username", &T::username),
      kx_json::field("password", &T::password),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::auth::LoginRequestPayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::RegistrationAccessRequestPayload> {
  using T = kx_app_lib::web::auth::RegistrationAccessRequestPayload;
  static constexpr std::string_view name = "RegistrationAccessRequestPayload";
  // Only the access code is read here; the token handed back travels in
  // RegistrationAccessResponsePayload.
  static constexpr auto fields = std::tuple{kx_json::field("code", &T::code)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::auth::RegistrationAccessRequestPayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::ResetPasswordPayload> {
  using T = kx_app_lib::web::auth::ResetPasswordPayload;
  static constexpr std::string_view name = "ResetPasswordPayload";
  // Registration and password reset share this record, so a key renamed here changes both routes'
  // bodies at once.
  static constexpr auto fields = std::tuple{
      kx_json::field("username", &T::username),
      kx_json::field("password", &T::password),
      kx_json::field("password2", &T::password2),
      kx_json::field("token", &T::token),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::auth::ResetPasswordPayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::ResetPasswordRequest> {
  using T = kx_app_lib::web::auth::ResetPasswordRequest;
  static constexpr std::string_view name = "ResetPasswordRequest";
  static constexpr auto fields = std::tuple{kx_json::field("username", &T::username)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::auth::ResetPasswordRequest);

template <>
struct kx_json::Record<kx_app_lib::web::auth::LoginResponsePayload> {
  using T = kx_app_lib::web::auth::LoginResponsePayload;
  static constexpr std::string_view name = "LoginResponsePayload";
  // permissions and settings are written through the user_permissions and user_settings records
  // included above. user_id stays text because the member is a string holding the decimal id.
  static constexpr auto fields = std::tuple{
      kx_json::field("login", &T::login),
      kx_json::field("user_id", &T::user_id),
      kx_json::field("username", &T::username),
      kx_json::field("is_admin", &T::is_admin),
      kx_json::field("token", &T::token),
      kx_json::field("permissions", &T::permissions),
      kx_json::field("settings", &T::settings),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::auth::LoginResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::LogoutResponsePayload> {
  using T = kx_app_lib::web::auth::LogoutResponsePayload;
  static constexpr std::string_view name = "LogoutResponsePayload";
  static constexpr auto fields = std::tuple{kx_json::field("logout", &T::logout)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::auth::LogoutResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::RegistrationAccessResponsePayload> {
  using T = kx_app_lib::web::auth::RegistrationAccessResponsePayload;
  static constexpr std::string_view name = "RegistrationAccessResponsePayload";
  // expiration_seconds goes out as an unsigned 64-bit number, so it can never be written negative.
  static constexpr auto fields = std::tuple{
      kx_json::field("token", &T::token),
      kx_json::field("expiration_seconds", &T::expiration_seconds),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::auth::RegistrationAccessResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::ResetPasswordResponsePayload> {
  using T = kx_app_lib::web::auth::ResetPasswordResponsePayload;
  static constexpr std::string_view name = "ResetPasswordResponsePayload";
  // code is written as a 16-bit unsigned number beside the optional token and username.
  static constexpr auto fields = std::tuple{
      kx_json::field("token", &T::token),
      kx_json::field("username", &T::username),
      kx_json::field("code", &T::code),
  };
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::auth::ResetPasswordResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::auth::User> {
  using T = kx_app_lib::web::auth::User;
  static constexpr std::string_view name = "User";
  // Written under "uid" by session_values::store and read back by session_values::user.
  // is_anonymous is stored too, though User::from always sets it false.
  static constexpr auto fields = std::tuple{
      kx_json::field("id", &T::id),
      kx_json::field("username", &T::username),
      kx_json::field("is_admin", &T::is_admin),
      kx_json::field("is_anonymous", &T::is_anonymous),
  };
};
// Unlike the answers, User is declared for both directions, since the session both stores and
// rereads it.
KX_JSON_COMPILED_ONCE(kx_app_lib::web::auth::User);
