/*
 * A pull reader over JSON text: callers peek at the kind of the next value and then read a scalar
 * or walk an object or array. Reading moves index_, and error positions are derived from it.
 * pending_colon_ marks a key whose ':' is still to be read, and the next peek consumes it. This
 * file holds the slow and rare paths: building positioned errors, telling syntax errors apart,
 * strings with escapes or non-ASCII bytes, the full number grammar, skipping values, and building
 * nlohmann values. Strings without escapes are views into the text; escaped strings are views into
 * scratch_, and the next escaped string overwrites it.
 */
#include "kx-core/kx-json/text_source.h"

#include "kx-core/kx-json/utf8.h"

#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kx_json {

namespace {

struct Position {
  std::size_t line;
  std::size_t column;
};

// Line of the byte at index - 1 (1-based) and the count of bytes before index on that line.
Position position_of(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return {line, index - start_of_line};
}

// Encodes one code point as 1 to 4 UTF-8 bytes. parse_escape passes at most 0x10FFFF and never a
// lone surrogate.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// An error that already has a position keeps it, so the innermost position wins as errors pass
// outward. The column equals index_, so it points just past the last byte consumed.
Error TextSource::error_here(Error error) const {
  if (error.has_position()) return error;
  auto [line, column] = position_of(text_, index_);
  error.line = line;
  error.column = column;
  return error;
}

// Places the error one byte further, counting the byte at index_, which has not been consumed. At
// the end of the text it is clamped to the size.
Error TextSource::error_at_next(Error error) const {
  if (error.has_position()) return error;
  auto [line, column] = position_of(text_, std::min(text_.size(), index_ + 1));
  error.line = line;
  error.column = column;
  return error;
}

Error TextSource::syntax_here(std::string_view message) const { return error_here(syntax_error(message)); }

Error TextSource::syntax_at_next(std::string_view message) const { return error_at_next(syntax_error(message)); }

// Skips the first byte, which peek already matched, and then walks the rest until the first byte
// that differs. For "nulx" this gives "expected ident" at column 4; for "nul" it gives EOF.
Error TextSource::literal_mismatch(std::string_view literal) {
  ++index_;
  auto rest = parse_literal(literal.substr(1));
  // The whole literal did not match, so its remainder cannot either.
  return rest ? syntax_here("expected ident") : std::move(rest.error());
}

// c is the next significant byte, or negative at the end of the text. A '}' where a key should be
// means the comma before it was trailing.
Error TextSource::not_a_key(int c) const {
  if (c < 0) return syntax_at_next("EOF while parsing a value");
  if (c == '}') return syntax_at_next("trailing comma");
  return syntax_at_next("key must be a string");
}

Error TextSource::not_an_end(int c, std::string_view at_eof) const {
  if (c < 0) return syntax_at_next(at_eof);
  if (c == ',') return syntax_at_next("trailing comma");
  return syntax_at_next("trailing characters");
}

// After a ',' it looks past the comma for ']' to tell a trailing comma from other trailing bytes,
// so index_ moves.
Error TextSource::not_an_array_end(int c) {
  if (c < 0) return syntax_at_next("EOF while parsing a list");
  if (c == ',') {
    ++index_;
    if (next_significant() == ']') return syntax_at_next("trailing comma");
  }
  return syntax_at_next("trailing characters");
}

Error TextSource::positioned(Error error) const { return error_here(std::move(error)); }

// Returns the first non-space byte as 0 to 255 and leaves index_ on it, or returns -1 at the end.
int TextSource::skip_space() {
  const std::size_t size = text_.size();
  while (index_ < size) {
    const char c = text_[index_];
    if (!(text_bytes::of(c) & text_bytes::space)) return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

// Reads the colon after a key first, then classifies the next byte by the top bits of its table
// entry. Zero means no value starts there; for example, 'x' gives "expected value".
Result<Peek> TextSource::peek_slowly() {
  if (pending_colon_) {
    pending_colon_ = false;
    const int c = next_significant();
    if (c < 0) return std::unexpected(syntax_at_next("EOF while parsing an object"));
    if (c != ':') return std::unexpected(syntax_at_next("expected `:`"));
    ++index_;
  }
  const int c = next_significant();
  if (c < 0) return std::unexpected(syntax_at_next("EOF while parsing a value"));
  const int kind = text_bytes::classes[static_cast<std::size_t>(c)] >> text_bytes::kind_shift;
  if (kind == 0) return std::unexpected(syntax_at_next("expected value"));
  return static_cast<Peek>(kind - 1);
}

// Each byte is consumed before it is compared, so a mismatch is placed just past the wrong byte.
Status TextSource::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return std::unexpected(syntax_here("EOF while parsing a value"));
    char c = current();
    ++index_;
    if (c != expected) return std::unexpected(syntax_here("expected ident"));
  }
  return {};
}

// Goes on where parse_string stopped: at an escape, a control character, a byte above 0x7F or the
// end of the text, with no escape met yet.
Result<std::string_view> TextSource::parse_string_rest(std::size_t start) {
  // Until the first escape nothing is copied and the result can be a view into text_. At that
  // escape, the bytes read so far are copied into scratch_, and every later run is appended.
  bool escaped = false;
  while (true) {
    const std::size_t end = end_of_plain_run(index_);
    if (escaped) scratch_.append(text_.data() + index_, end - index_);
    index_ = end;
    if (at_end()) return std::unexpected(syntax_here("EOF while parsing a string"));
    const unsigned char c = static_cast<unsigned char>(current());
    if (c == '"') {
      ++index_;
      // The length leaves out the closing quote, which has just been consumed.
      if (!escaped) return text_.substr(start, index_ - 1 - start);
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.assign(text_.substr(start, index_ - start));
        escaped = true;
      }
      ++index_;
      if (auto ok = parse_escape(); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (c < 0x20) {
      ++index_;
      return std::unexpected(syntax_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A byte above 0x7F must start a valid UTF-8 sequence; a length of zero means it does not.
    const std::size_t length = utf8::sequence_length(text_, index_);
    if (length == 0) {
      ++index_;
      return std::unexpected(syntax_here("invalid unicode code point"));
    }
    if (escaped) scratch_.append(text_.substr(index_, length));
    index_ += length;
  }
}

Status TextSource::parse_escape() {
  if (at_end()) return std::unexpected(syntax_here("EOF while parsing a string"));
  char c = current();
  ++index_;
  switch (c) {
    case '"': scratch_ += '"'; return {};
    case '\\': scratch_ += '\\'; return {};
    case '/': scratch_ += '/'; return {};
    case 'b': scratch_ += '\b'; return {};
    case 'f': scratch_ += '\f'; return {};
    case 'n': scratch_ += '\n'; return {};
    case 'r': scratch_ += '\r'; return {};
    case 't': scratch_ += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(syntax_here("invalid escape"));
  }
  // Reads exactly four hex digits, in either case, most significant first.
  auto hex4 = [&]() -> Result<std::uint32_t> {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return std::unexpected(syntax_here("EOF while parsing a string"));
      char h = current();
      ++index_;
      std::uint32_t digit;
      if (h >= '0' && h <= '9') {
        digit = static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return std::unexpected(syntax_here("invalid escape"));
      }
      value = value * 16 + digit;
    }
    return value;
  };
  auto first = hex4();
  if (!first) return std::unexpected(first.error());
  std::uint32_t code = *first;
  // A trailing half of a surrogate pair may not come first.
  if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
      return std::unexpected(syntax_here("unexpected end of hex escape"));
    }
    index_ += 2;
    auto second = hex4();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
    // Joins the halves: D800 with DC00 gives 0x10000, and DBFF with DFFF gives 0x10FFFF.
    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(scratch_, code);
  return {};
}

// The whole grammar, every error, and what the fast path in the header leaves: exponents, more
// than 19 digits, values beyond 2^53. One pass gathers the digits; integers of up to 19 digits,
// and decimals whose digits fit 53 bits with a power of ten up to 22, need nothing more.
Result<Scalar> TextSource::parse_number_fully() {
  const char* const text = text_.data();
  const std::size_t size = text_.size();
  const std::size_t start = index_;
  std::size_t i = index_;
  auto digit_at = [&](std::size_t k) { return k < size && (text_bytes::of(text[k]) & text_bytes::digit); };
  // Errors are positioned by index_, which follows i wherever one can be raised.
  auto fail_here = [&](std::string_view message) {
    index_ = i;
    return std::unexpected(syntax_here(message));
  };
  auto fail_at_next = [&](std::string_view message) {
    index_ = i;
    return std::unexpected(syntax_at_next(message));
  };

  // The peek already found '-' or a digit here.
  const bool negative = text[i] == '-';
  if (negative) ++i;
  if (i >= size) return fail_here("EOF while parsing a value");
  if (!digit_at(i)) return fail_at_next("invalid number");
  std::uint64_t digits = 0;
  std::size_t first_digit = i;
  // A leading zero may not be followed by another digit, so "01" is refused; digits stays 0.
  if (text[i] == '0') {
    ++i;
    if (digit_at(i)) return fail_at_next("invalid number");
  } else {
    while (digit_at(i)) digits = digits * 10 + static_cast<unsigned>(text[i++] - '0');
  }
  // Any 19 digits fit in 64 bits. With more digits, digits may wrap, but the count then sends the
  // number to the slow path.
  std::size_t digit_count = i - first_digit;
  std::size_t fraction_digits = 0;
  bool is_float = false;
  if (i < size && text[i] == '.') {
    is_float = true;
    ++i;
    if (i >= size) return fail_here("EOF while parsing a value");
    if (!digit_at(i)) return fail_at_next("invalid number");
    const std::size_t first_fraction_digit = i;
    while (digit_at(i)) digits = digits * 10 + static_cast<unsigned>(text[i++] - '0');
    fraction_digits = i - first_fraction_digit;
    digit_count += fraction_digits;
  }
  int exponent = 0;
  bool exponent_fits = true;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    is_float = true;
    ++i;
    bool exponent_negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i >= size) return fail_here("EOF while parsing a value");
    if (!digit_at(i)) return fail_at_next("invalid number");
    while (digit_at(i)) {
      // Accumulation stops once the exponent reaches 10000, and exponent_fits sends the number to
      // parse_number_slowly.
      if (exponent < 10000) exponent = exponent * 10 + (text[i] - '0');
      else exponent_fits = false;
      ++i;
    }
    if (exponent_negative) exponent = -exponent;
  }
  index_ = i;
  Scalar found;
  if (digit_count <= 19) {
    if (!is_float) {
      if (!negative) {
        found.kind = Scalar::Kind::unsigned_integer;
        found.unsigned_integer = digits;
        return found;
      }
      // "-0" gives signed 0. "-9223372036854775808" has digits of 2^63, above INT64_MAX, and
      // reaches parse_number_slowly through the float check, since 2^63 exceeds 2^53.
      if (digits <= static_cast<std::uint64_t>(INT64_MAX)) {
        found.kind = Scalar::Kind::signed_integer;
        found.signed_integer = -static_cast<std::int64_t>(digits);
        return found;
      }
      // -2^63 and beyond: below.
    }
    const int power = exponent - static_cast<int>(fraction_digits);
    // Up to 2^53 the digits are exact as a double, and 10^0 to 10^22 are exact too, so one
    // multiply or divide rounds correctly. For "2.5", digits is 25 and power is -1, giving 25 /
    // 10. "-0.0" keeps its sign.
    if (exponent_fits && digits <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
      double value = static_cast<double>(digits);
      value = power >= 0 ? value * exact_powers_of_ten[power] : value / exact_powers_of_ten[-power];
      found.kind = Scalar::Kind::floating;
      found.floating = negative ? -value : value;
      return found;
    }
  }
  return parse_number_slowly(start, negative, is_float);
}

// Entered with index_ already past the number; start is its first byte, counting any '-'.
Result<Scalar> TextSource::parse_number_slowly(std::size_t start, bool negative, bool is_float) {
  std::string_view number = text_.substr(start, index_ - start);
  Scalar found;
  if (!is_float) {
    std::string_view digits = negative ? number.substr(1) : number;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc{} && end == digits.data() + digits.size()) {
      if (!negative) {
        found.kind = Scalar::Kind::unsigned_integer;
        found.unsigned_integer = magnitude;
        return found;
      }
      // A magnitude of 2^63 is set to INT64_MIN directly, because negating it as int64 would
      // overflow.
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        found.kind = Scalar::Kind::signed_integer;
        found.signed_integer = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                   ? INT64_MIN
                                   : -static_cast<std::int64_t>(magnitude);
        return found;
      }
    }
    // Integers beyond 64 bits are read as floating point numbers.
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports overflow and underflow alike. lead is the decimal position of the first
  // nonzero digit, and lead plus the exponent above 0 means the value is at least 1, so it
  // overflowed. Example: "123e400" gives lead 3 and a total of 403, which is refused. "0.001e-400"
  // gives lead -2 and a total of -402, so it becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow (refused) from underflow (zero) by the decimal exponent of the first digit.
    std::size_t e = number.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exp_text = number.substr(e + 1);
      if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
      auto [p, exp_ec] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
      // An exponent too long for a long is taken as plus or minus 100000 by its sign.
      if (exp_ec != std::errc{}) exponent = exp_text.starts_with('-') ? -100000 : 100000;
    }
    std::string_view mantissa = number.substr(negative ? 1 : 0, e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
    std::size_t point = mantissa.find('.');
    std::size_t first_nonzero = mantissa.find_first_of("123456789");
    long integer_digits = static_cast<long>(point == std::string_view::npos ? mantissa.size() : point);
    // An all-zero mantissa gets -100000, so it always falls to zero and keeps its sign.
    long lead = first_nonzero == std::string_view::npos ? -100000
                : (point == std::string_view::npos || first_nonzero < point)
                    ? integer_digits - static_cast<long>(first_nonzero)
                    : -static_cast<long>(first_nonzero - point - 1);
    if (lead + exponent > 0) return std::unexpected(syntax_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{}) {
    return std::unexpected(syntax_here("invalid number"));
  }
  found.kind = Scalar::Kind::floating;
  found.floating = value;
  return found;
}

// Containers are reported without being consumed. A scalar is read first, so the error is placed
// just after it, as in column 24 for the 5 in {"type":"Sim","config":5}.
Error TextSource::invalid_type_here(std::string_view expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind == Peek::array) return error_here(invalid_type(Scalar::sequence(), expected));
  if (*kind == Peek::object) return error_here(invalid_type(Scalar::map(), expected));
  auto found = scalar();
  if (!found) return found.error();
  return error_here(invalid_type(*found, expected));
}

// Errors from peek, such as EOF, come first. A value that starts properly is still reported as
// "expected value", at the byte after index_, so "1" gives column 1.
Error TextSource::not_an_enum() {
  auto kind = peek();
  if (!kind) return kind.error();
  return syntax_at_next("expected value");
}

// Consumes a '}' that comes next, so the error is placed after the object: "{}" gives column 2. If
// a key's colon is pending, nothing is consumed and the error is placed right after the key.
Error TextSource::close_object(Error error) {
  pending_colon_ = false;
  if (next_significant() == '}') ++index_;
  return error_here(std::move(error));
}

// Like close_object: "[]" gives column 2.
Error TextSource::close_array(Error error) {
  if (next_significant() == ']') ++index_;
  return error_here(std::move(error));
}

// Walks containers with the same key and element calls as normal reading, so skipped text is
// checked for syntax too. Recursion goes as deep as the nesting.
Status TextSource::skip() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::object) {
    if (auto ok = begin_object(); !ok) return ok;
    while (true) {
      auto key = next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (auto ok = skip(); !ok) return ok;
    }
    return end_object();
  }
  if (*kind == Peek::array) {
    if (auto ok = begin_array(); !ok) return ok;
    while (true) {
      auto more = next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto ok = skip(); !ok) return ok;
    }
    return end_array();
  }
  auto found = scalar();
  if (!found) return std::unexpected(found.error());
  return {};
}

template <class J>
Result<J> TextSource::any() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Peek::object) {
    if (auto ok = begin_object(); !ok) return std::unexpected(ok.error());
    J object = J::object();
    while (true) {
      auto key = next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      // The key is copied before its value is read. An escaped key may be a view into scratch_,
      // which the next escaped string overwrites.
      std::string name(**key);
      auto value = any<J>();
      if (!value) return std::unexpected(value.error());
      object[name] = std::move(*value);  // a repeated key keeps its last value
    }
    if (auto ok = end_object(); !ok) return std::unexpected(ok.error());
    return object;
  }
  if (*kind == Peek::array) {
    if (auto ok = begin_array(); !ok) return std::unexpected(ok.error());
    J array = J::array();
    while (true) {
      auto more = next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto value = any<J>();
      if (!value) return std::unexpected(value.error());
      array.push_back(std::move(*value));
    }
    if (auto ok = end_array(); !ok) return std::unexpected(ok.error());
    return array;
  }
  auto found = scalar();
  if (!found) return std::unexpected(found.error());
  switch (found->kind) {
    case Scalar::Kind::boolean: return J(found->boolean);
    case Scalar::Kind::unsigned_integer: return J(found->unsigned_integer);
    case Scalar::Kind::signed_integer: return J(found->signed_integer);
    case Scalar::Kind::floating: return J(found->floating);
    case Scalar::Kind::string: return J(std::string(found->string));
    // Null and any other scalar kind become a JSON null.
    default: return J(nullptr);
  }
}

// Only these two nlohmann types are instantiated for callers.
template Result<nlohmann::json> TextSource::any<nlohmann::json>();
template Result<nlohmann::ordered_json> TextSource::any<nlohmann::ordered_json>();

// After the top value only whitespace may remain; any other byte gives "trailing characters".
Status TextSource::finish() {
  if (next_significant() >= 0) return std::unexpected(syntax_at_next("trailing characters"));
  return {};
}

}  // namespace kx_json
