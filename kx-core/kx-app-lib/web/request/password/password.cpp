/*
 * Checks a new password against the composition rules and renders each breach as the text the
 * front-end shows. is_acceptable_password decodes the UTF-8 text one code point at a time through
 * next_code_point and counts the code points that are not control characters. It notes which
 * classes appear (ASCII digit, upper, lower, symbol, white space) and then reports the first
 * failing rule. to_error_string pairs the rule's sentence with the shared policy block.
 */
#include "kx-core/kx-app-lib/web/request/password/password.h"

#include <fmt/format.h>

namespace kx_app_lib::web::request::password {

namespace {

constexpr std::string_view kPolicy =
    "\n<br>Your password must:<br>\n1) be between 8 and 32 characters<br>\n2) contain at least one digit<br>\n"
    "3) contain at least one uppercase letter<br>\n4) contain at least one lowercase letter<br>\n"
    "5) contain at least one symbol<br>\n";

// The next code point of `text` from `at`, advancing `at`. An ill-formed sequence yields one
// byte as a code point above ASCII, so it is counted and belongs to no class.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte sets the sequence length: 0xC3 gives (0xC3 >> 5) == 6, so 2 bytes. A
  // continuation byte, or 0xF8 and above, gives 0 and is treated as ill-formed.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 1) {
    ++at;
    return lead;
  }
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // Worked for 0xC3 0xA9: 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 is 0xE9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the bytes after it are decoded again on their own.
      ++at;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  at += length;
  return value;
}

bool is_control(char32_t c) { return c < 32 || c == 127; }
bool is_symbol(char32_t c) {
  // Symbols are the printable ASCII characters that are not letters, digits or space; non-ASCII
  // punctuation is in no class.
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}
bool is_white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 || (c >= 8192 && c <= 8202) ||
         c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288;
}

}  // namespace

std::string to_error_string(PasswordError error) {
  std::string rule;
  switch (error) {
    case PasswordError::TooShort:
      rule = fmt::format("Please use a password longer than {} characters.<br>", kMinLength);
      break;
    case PasswordError::TooLong:
      rule = fmt::format("Please use a password shorter than {} characters.<br>", kMaxLength);
      break;
    case PasswordError::NoDigit:
      // The front-end has always shown this wording.
      rule = "Your password must contain at lease one digit.<br>";
      break;
    case PasswordError::NoUppercase:
      rule = "Your password must contain at least one uppercase letter.<br>";
      break;
    case PasswordError::NoLowercase:
      rule = "Your password must contain at least one lowercase letter.<br>";
      break;
    case PasswordError::NoSymbol:
      rule = "Your password must contain at least one symbol.<br>";
      break;
    case PasswordError::ContainsWhitespace:
      rule = "Your password cannot contain whitespace.<br>";
      break;
    case PasswordError::Mismatch:
      rule = "The passwords do not match.<br>";
      break;
    case PasswordError::SameAsPrevious:
      rule = "Your new password cannot be the same as your previous password.<br>";
      break;
  }
  return rule + std::string(kPolicy);
}

std::expected<void, PasswordError> is_acceptable_password(std::string_view password, std::string_view confirmation) {
  std::size_t length = 0;
  bool digit = false, upper = false, lower = false, symbol = false, white_space = false;
  // The index advances inside next_code_point, by one to four bytes per call.
  for (std::size_t at = 0; at < password.size();) {
    const char32_t c = next_code_point(password, at);
    // White space is looked for among every character, control characters included (a tab).
    white_space = white_space || is_white_space(c);
    // A control character adds no length: eight printable characters plus a tab still count as 8.
    if (is_control(c)) continue;
    ++length;
    digit = digit || (c >= '0' && c <= '9');
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    symbol = symbol || is_symbol(c);
  }
  // Rules are checked in the enum's order and only the first breach is reported, so a mismatch
  // shows only once every other rule passes.
  if (length < kMinLength) return std::unexpected(PasswordError::TooShort);
  if (length > kMaxLength) return std::unexpected(PasswordError::TooLong);
  if (!digit) return std::unexpected(PasswordError::NoDigit);
  if (!upper) return std::unexpected(PasswordError::NoUppercase);
  if (!lower) return std::unexpected(PasswordError::NoLowercase);
  if (!symbol) return std::unexpected(PasswordError::NoSymbol);
  if (white_space) return std::unexpected(PasswordError::ContainsWhitespace);
  if (password != confirmation) return std::unexpected(PasswordError::Mismatch);
  return {};
}

}  // namespace kx_app_lib::web::request::password
