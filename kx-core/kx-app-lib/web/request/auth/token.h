#pragma once
// The short-lived access token kept in the cookie session: the self-registration grant
// ("registration", no username) and the password-reset grant ("reset_password", its account).
// The client echoes the text back; the session copy is what is trusted, so a token serves only
// the browser it was handed to.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kx-core/kx-app-lib/db/timestamp.h"

namespace kx_app_lib::web::request::auth {

inline constexpr std::size_t kTokenLength = 30;
// Every grant lives this long.
inline constexpr std::chrono::seconds kTokenLifetime{120};

struct Token {
  std::string token;
  std::optional<std::string> username;
  db::UtcTime expires_at{};

  // A fresh text from the CSPRNG, valid from now for `lifetime`.
  static Token make(std::chrono::nanoseconds lifetime, std::optional<std::string> username,
                    const db::UtcClock& clock = db::UtcClock{});

  // True from expires_at on.
  bool expired(const db::UtcClock& clock = db::UtcClock{}) const;

  friend bool operator==(const Token&, const Token&) = default;
};

// Same length and bytes, compared in constant time so the text cannot be guessed byte by byte.
bool same_text(std::string_view a, std::string_view b);

}  // namespace kx_app_lib::web::request::auth
