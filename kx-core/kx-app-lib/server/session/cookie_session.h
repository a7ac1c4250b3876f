#pragma once
// The cookie session: the whole session state travels in the "sessionid" cookie, sealed so the
// browser can neither read nor change it, and nothing is kept on the server.
//
// Sealing: AES-256-GCM under a 32-byte key derived (HKDF-SHA256) from the process's 64-byte
// session key, a fresh random 96-bit nonce per cookie, the cookie's name as associated data. The
// cookie value is base64url (no padding) of: version byte 1, nonce, ciphertext, tag. The
// plaintext is the session map as a JSON object of texts ({"uid":"{\"id\":1,…}"}).
//
// A cookie that does not open — sealed under another key, changed by one bit, cut short, too long,
// or not base64url — is no session: the request goes on without one, it is never an error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kx_app_lib::server::session {

inline constexpr std::string_view kCookieName = "sessionid";
inline constexpr std::size_t kSessionKeyBytes = 64;
// Browsers keep cookies up to about 4 KiB; a longer value is not one we sealed.
inline constexpr std::size_t kMaxCookieValueBytes = 4096;

using SessionKey = std::array<std::uint8_t, kSessionKeyBytes>;
// Key → JSON text of the value, as handlers keep them ("uid", "registration", "reset_password").
using SessionState = std::map<std::string, std::string>;

enum class SessionError : std::uint8_t { RandomSource, Cipher, TooLarge };
std::string_view text(SessionError error);

struct ChosenKey {
  SessionKey key{};
  bool temporary = false;  // the setting was absent or short: the caller logs the warning
};

// The setting's bytes as they are: 64 or more → the first 64; fewer or none → 64 bytes from the
// CSPRNG, marked temporary (cookies then last one run).
std::expected<ChosenKey, SessionError> choose_key(const std::optional<std::string>& secret_key);

// The AES-256-GCM key the cookies are sealed with, derived once per process.
struct SealingKey {
  std::array<std::uint8_t, 32> bytes{};
};
std::expected<SealingKey, SessionError> derive_sealing_key(const SessionKey& key);

// True when the session state can be sealed into a cookie of at most kMaxCookieValueBytes.
bool fits_in_cookie(const SessionState& state);

// The cookie value for a session state; TooLarge when it would exceed kMaxCookieValueBytes.
std::expected<std::string, SessionError> seal(const SealingKey& key, const SessionState& state);

// The session state a cookie value holds, or nothing when it does not open under this key.
std::optional<SessionState> open(const SealingKey& key, std::string_view cookie_value);

// The value of the named cookie in a Cookie request header ("a=1; sessionid=xyz"), the first one
// when it is given twice.
std::optional<std::string_view> cookie_value(std::string_view cookie_header, std::string_view name = kCookieName);

// The Set-Cookie header value: path "/", HTTP only, SameSite Lax, no Secure (the hub is also
// reached over plain HTTP), no domain, no expiry (a browser-session cookie).
std::string set_cookie_value(std::string_view sealed);

}  // namespace kx_app_lib::server::session
