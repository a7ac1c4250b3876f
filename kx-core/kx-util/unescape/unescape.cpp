#include "kx-core/kx-util/unescape/unescape.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace kx_util::unescape {
namespace {

// Decodes UTF-8 into scalar values; a byte that starts no valid sequence stands for U+FFFD so
// that positions still advance one character per unreadable byte.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte fixes the sequence length and supplies its payload bits. A continuation byte,
    // or a byte of 0xF8 and above, leaves len at 0, which fails below.
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    // A sequence cut off by the end of the text fails here, so the loop below never reads past the
    // end.
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest value each length may encode, indexed by len. For example, C0 80 decodes to 0,
    // which is below 0x80, so it is rejected as overlong; surrogates and values above 0x10FFFF are
    // rejected too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // Only one byte is consumed on failure, so the following bytes are retried as lead bytes; C0
    // 80 therefore yields two U+FFFD.
    if (!ok) { out.push_back(U'\uFFFD'); ++i; continue; }
    out.push_back(cp);
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Accepts one optional leading '+' and then hex digits of either case. For example, "+1F" gives
// 31, "+" alone is InvalidDigit, and an empty list is Empty. Overflow is checked in 64 bits after
// every digit, so "100000000" stops at PosOverflow.
std::expected<std::uint32_t, ParseIntError> parse_hex_u32(const std::vector<char32_t>& digits) {
  std::size_t i = 0;
  if (!digits.empty() && digits[0] == U'+') i = 1;
  if (digits.empty()) return std::unexpected(ParseIntError::Empty);
  if (i == digits.size()) return std::unexpected(ParseIntError::InvalidDigit);
  std::uint64_t value = 0;
  for (; i < digits.size(); ++i) {
    const char32_t c = digits[i];
    unsigned d = 0;
    if (c >= U'0' && c <= U'9') d = c - U'0';
    else if (c >= U'a' && c <= U'f') d = c - U'a' + 10;
    else if (c >= U'A' && c <= U'F') d = c - U'A' + 10;
    else return std::unexpected(ParseIntError::InvalidDigit);
    value = value * 16 + d;
    if (value > 0xFFFFFFFFu) return std::unexpected(ParseIntError::PosOverflow);
  }
  return static_cast<std::uint32_t>(value);
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  for (const auto c : chars) append_utf8(out, c);
  return out;
}

}  // namespace

// A value outside the enum falls through the switch to the invalid-digit text.
std::string_view to_string(ParseIntError error) {
  switch (error) {
    case ParseIntError::Empty: return "cannot parse integer from empty string";
    case ParseIntError::InvalidDigit: return "invalid digit found in string";
    case ParseIntError::PosOverflow: return "number too large to fit in target type";
  }
  return "invalid digit found in string";
}

std::string to_string(const ParseUnicodeError& error) {
  struct Visitor {
    std::string operator()(const BraceNotFound&) const {
      return "expected '{' character in unicode escape";
    }
    std::string operator()(const ParseHexFailed& e) const {
      return fmt::format("could not parse {} as u32 hex: {}", e.string, to_string(e.source));
    }
    std::string operator()(const ParseUnicodeFailed& e) const {
      return fmt::format("could not parse {} as a unicode char", e.value);
    }
  };
  return std::visit(Visitor{}, error);
}

std::string to_string(const UnescapeError& error) {
  struct Visitor {
    std::string operator()(const InvalidEscape& e) const {
      return fmt::format("invalid escape {} at {} in {}", e.escape, e.index, e.string);
    }
    std::string operator()(const InvalidUnicode& e) const {
      return fmt::format("\\u could not be parsed at {} in {}: {}", e.index, e.string,
                         to_string(e.source));
    }
  };
  return std::visit(Visitor{}, error);
}

std::expected<std::string, UnescapeError> unescape(std::string_view text) {
  const auto chars = decode(text);
  const std::string whole(text);
  std::string out;
  out.reserve(text.size());
  bool in_single = false;
  bool in_double = false;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    // Inside single quotes, only the closing quote is special; backslashes and double quotes are
    // copied as they are.
    if (in_single) {
      if (c == U'\'') in_single = false;
      else append_utf8(out, c);
      ++i;
      continue;
    }
    // Outside all quotes, a quote opens a quoted part without being copied, and a backslash is an
    // ordinary character.
    if (!in_double) {
      if (c == U'\'') in_single = true;
      else if (c == U'"') in_double = true;
      else append_utf8(out, c);
      ++i;
      continue;
    }
    if (c == U'"') {
      in_double = false;
      ++i;
      continue;
    }
    if (c != U'\\') {
      append_utf8(out, c);
      ++i;
      continue;
    }
    // An escape: the backslash is at i, its letter at i + 1.
    if (i + 1 >= chars.size()) {
      return std::unexpected(InvalidEscape{"\\", i, whole});
    }
    const char32_t e = chars[i + 1];
    std::optional<char32_t> simple;
    switch (e) {
      // These six characters stand for themselves, so \" gives a double quote; the letters below
      // map to control codes, such as \t to 0x09.
      case U' ': case U'"': case U'$': case U'\'': case U'\\': case U'`': simple = e; break;
      case U'a': simple = 0x07; break;
      case U'b': simple = 0x08; break;
      case U'e': case U'E': simple = 0x1B; break;
      case U'f': simple = 0x0C; break;
      case U'n': simple = 0x0A; break;
      case U'r': simple = 0x0D; break;
      case U't': simple = 0x09; break;
      case U'v': simple = 0x0B; break;
      default: break;
    }
    if (simple) {
      append_utf8(out, *simple);
      i += 2;
      continue;
    }
    // Any other letter is an invalid escape located at the letter: for the input "\q", the escape
    // is \q at character 2.
    if (e != U'u') {
      std::string escape = "\\";
      append_utf8(escape, e);
      return std::unexpected(InvalidEscape{std::move(escape), i + 1, whole});
    }
    const std::size_t u_index = i + 1;
    std::size_t j = i + 2;
    // The u must be followed directly by an opening brace, and errors from here on are located at
    // the u.
    if (j >= chars.size() || chars[j] != U'{') {
      return std::unexpected(InvalidUnicode{BraceNotFound{}, u_index, whole});
    }
    ++j;
    std::vector<char32_t> digits;
    while (j < chars.size() && chars[j] != U'}') digits.push_back(chars[j++]);
    if (j < chars.size()) ++j;  // the closing brace is consumed, not collected
    const auto value = parse_hex_u32(digits);
    if (!value) {
      return std::unexpected(
          InvalidUnicode{ParseHexFailed{value.error(), encode(digits)}, u_index, whole});
    }
    if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
      return std::unexpected(InvalidUnicode{ParseUnicodeFailed{*value}, u_index, whole});
    }
    append_utf8(out, static_cast<char32_t>(*value));
    i = j;
  }
  return out;
}

}  // namespace kx_util::unescape
