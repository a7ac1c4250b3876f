#pragma once
// The rules a new password must pass when an account is registered or a password reset: 8 to 32
// characters, a digit, an upper-case and a lower-case letter, a symbol, no white space, and the
// confirmation typed the same. Pure: no storage, no settings.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kx_app_lib::web::request::password {

inline constexpr std::size_t kMinLength = 8;
inline constexpr std::size_t kMaxLength = 32;

// One case per rule, in the order they are checked. SameAsPrevious comes only from the reset,
// which compares the new password with the stored hash.
enum class PasswordError : std::uint8_t {
  TooShort,
  TooLong,
  NoDigit,
  NoUppercase,
  NoLowercase,
  NoSymbol,
  ContainsWhitespace,
  Mismatch,
  SameAsPrevious,
};

// The rule's text, then the policy block the front-end shows under it.
std::string to_error_string(PasswordError error);

// The first rule the password breaks. Characters are code points of the UTF-8 text: control
// characters are not counted at all; the space and every non-ASCII character count in the length
// and in no class. A byte that is not valid UTF-8 counts as one such non-ASCII character.
std::expected<void, PasswordError> is_acceptable_password(std::string_view password, std::string_view confirmation);

}  // namespace kx_app_lib::web::request::password
