#pragma once
// The token as it is kept in the session: "username" may be missing (read as absent) and is
// written as null when absent.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/request/auth/token.h"
#include "kx-core/kx-json/date_time.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::web::request::auth::Token> {
  using T = kx_app_lib::web::request::auth::Token;
  static constexpr std::string_view name = "Token";
  static constexpr auto fields = std::tuple{
      kx_json::field("token", &T::token),
      kx_json::field("username", &T::username),
      kx_json::field("expires_at", &T::expires_at),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::request::auth::Token);
