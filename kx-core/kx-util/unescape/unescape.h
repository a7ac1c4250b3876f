#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace kx_util::unescape {

// Why the digits of a "\u{...}" escape are not a hexadecimal unsigned 32-bit number.
enum class ParseIntError : std::uint8_t { Empty, InvalidDigit, PosOverflow };

std::string_view to_string(ParseIntError error);

struct BraceNotFound {
  bool operator==(const BraceNotFound&) const = default;
};
struct ParseHexFailed {
  ParseIntError source;
  std::string string;  // the collected digits
  bool operator==(const ParseHexFailed&) const = default;
};
struct ParseUnicodeFailed {
  std::uint32_t value;
  bool operator==(const ParseUnicodeFailed&) const = default;
};
using ParseUnicodeError = std::variant<BraceNotFound, ParseHexFailed, ParseUnicodeFailed>;

std::string to_string(const ParseUnicodeError& error);

struct InvalidEscape {
  std::string escape;  // as written, backslash included
  std::size_t index;   // character position, not byte position
  std::string string;  // the whole input
  bool operator==(const InvalidEscape&) const = default;
};
struct InvalidUnicode {
  ParseUnicodeError source;
  std::size_t index;
  std::string string;
  bool operator==(const InvalidUnicode&) const = default;
};
using UnescapeError = std::variant<InvalidEscape, InvalidUnicode>;

std::string to_string(const UnescapeError& error);

// Removes shell-style quoting: quotes disappear, single-quoted parts are literal, backslash
// escapes inside double-quoted parts are resolved. An unclosed quoted part is not an error.
std::expected<std::string, UnescapeError> unescape(std::string_view text);

}  // namespace kx_util::unescape
