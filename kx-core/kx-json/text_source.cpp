#include "kx-core/kx-json/text_source.h"

#include "kx-core/kx-json/utf8.h"

#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace kx_json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

Error TextSource::error_here(Error error) const {
  if (error.has_position()) return error;
  auto [line, column] = position_of(text_, index_);
  error.line = line;
  error.column = column;
  return error;
}

Error TextSource::error_at_next(Error error) const {
  if (error.has_position()) return error;
  auto [line, column] = position_of(text_, std::min(text_.size(), index_ + 1));
  error.line = line;
  error.column = column;
  return error;
}

Error TextSource::positioned(Error error) const { return error_here(std::move(error)); }

std::optional<char> TextSource::next_significant() {
  while (!at_end() && is_space(current())) ++index_;
  if (at_end()) return std::nullopt;
  return current();
}

Status TextSource::take_colon_if_pending() {
  if (!pending_colon_) return {};
  pending_colon_ = false;
  auto c = next_significant();
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(syntax_at_next("expected `:`"));
  ++index_;
  return {};
}

Result<Peek> TextSource::peek() {
  if (auto colon = take_colon_if_pending(); !colon) return std::unexpected(colon.error());
  auto c = next_significant();
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing a value"));
  switch (*c) {
    case 'n': return Peek::null;
    case 't':
    case 'f': return Peek::boolean;
    case '"': return Peek::string;
    case '[': return Peek::array;
    case '{': return Peek::object;
    default:
      if (*c == '-' || is_digit(*c)) return Peek::number;
      return std::unexpected(syntax_at_next("expected value"));
  }
}

Status TextSource::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return std::unexpected(syntax_here("EOF while parsing a value"));
    char c = current();
    ++index_;
    if (c != expected) return std::unexpected(syntax_here("expected ident"));
  }
  return {};
}

Result<Scalar> TextSource::scalar() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  Scalar found;
  switch (*kind) {
    case Peek::null:
      ++index_;
      if (auto ok = parse_literal("ull"); !ok) return std::unexpected(ok.error());
      found.kind = Scalar::Kind::null;
      return found;
    case Peek::boolean: {
      bool value = current() == 't';
      ++index_;
      if (auto ok = parse_literal(value ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
      found.kind = Scalar::Kind::boolean;
      found.boolean = value;
      return found;
    }
    case Peek::string: {
      ++index_;
      auto text = parse_string();
      if (!text) return std::unexpected(text.error());
      found.kind = Scalar::Kind::string;
      found.string = *text;
      return found;
    }
    case Peek::number: return parse_number();
    case Peek::array:
    case Peek::object: break;
  }
  return std::unexpected(syntax_at_next("expected value"));
}

Result<std::string_view> TextSource::parse_string() {
  std::size_t start = index_;
  bool escaped = false;
  scratch_.clear();
  while (true) {
    if (at_end()) return std::unexpected(syntax_here("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(current());
    if (c == '"') {
      ++index_;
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
    std::size_t length = 1;
    if (c >= 0x80) {
      length = utf8::sequence_length(text_, index_);
      if (length == 0) {
        ++index_;
        return std::unexpected(syntax_here("invalid unicode code point"));
      }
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
  if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
      return std::unexpected(syntax_here("unexpected end of hex escape"));
    }
    index_ += 2;
    auto second = hex4();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(scratch_, code);
  return {};
}

Result<Scalar> TextSource::parse_number() {
  std::size_t start = index_;
  bool negative = current() == '-';
  if (negative) ++index_;
  if (at_end()) return std::unexpected(syntax_here("EOF while parsing a value"));
  if (!is_digit(current())) return std::unexpected(syntax_at_next("invalid number"));
  bool is_float = false;
  if (current() == '0') {
    ++index_;
    if (!at_end() && is_digit(current())) return std::unexpected(syntax_at_next("invalid number"));
  } else {
    while (!at_end() && is_digit(current())) ++index_;
  }
  if (!at_end() && current() == '.') {
    is_float = true;
    ++index_;
    if (at_end()) return std::unexpected(syntax_here("EOF while parsing a value"));
    if (!is_digit(current())) return std::unexpected(syntax_at_next("invalid number"));
    while (!at_end() && is_digit(current())) ++index_;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    is_float = true;
    ++index_;
    if (!at_end() && (current() == '+' || current() == '-')) ++index_;
    if (at_end()) return std::unexpected(syntax_here("EOF while parsing a value"));
    if (!is_digit(current())) return std::unexpected(syntax_at_next("invalid number"));
    while (!at_end() && is_digit(current())) ++index_;
  }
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
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow (refused) from underflow (zero) by the decimal exponent of the first digit.
    std::size_t e = number.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view exp_text = number.substr(e + 1);
      if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
      auto [p, exp_ec] = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
      if (exp_ec != std::errc{}) exponent = exp_text.starts_with('-') ? -100000 : 100000;
    }
    std::string_view mantissa = number.substr(negative ? 1 : 0, e == std::string_view::npos ? std::string_view::npos : e - (negative ? 1 : 0));
    std::size_t point = mantissa.find('.');
    std::size_t first_nonzero = mantissa.find_first_of("123456789");
    long integer_digits = static_cast<long>(point == std::string_view::npos ? mantissa.size() : point);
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

Error TextSource::invalid_type_here(std::string_view expected) {
  auto kind = peek();
  if (!kind) return kind.error();
  if (*kind == Peek::array) return error_here(invalid_type(Scalar::sequence(), expected));
  if (*kind == Peek::object) return error_here(invalid_type(Scalar::map(), expected));
  auto found = scalar();
  if (!found) return found.error();
  return error_here(invalid_type(*found, expected));
}

Error TextSource::not_an_enum() {
  auto kind = peek();
  if (!kind) return kind.error();
  return syntax_at_next("expected value");
}

Status TextSource::enter() {
  if (--remaining_depth_ <= 0) {
    ++remaining_depth_;
    return std::unexpected(syntax_at_next("recursion limit exceeded"));
  }
  return {};
}

Status TextSource::begin_object() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Peek::object) return std::unexpected(syntax_at_next("expected value"));
  if (auto ok = enter(); !ok) return ok;
  ++index_;
  first_in_container_ = true;
  return {};
}

Result<std::optional<std::string_view>> TextSource::next_key() {
  auto c = next_significant();
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing an object"));
  if (*c == '}') return std::optional<std::string_view>{};
  if (*c == ',' && !first_in_container_) {
    ++index_;
    c = next_significant();
  } else if (!first_in_container_) {
    return std::unexpected(syntax_at_next("expected `,` or `}`"));
  }
  first_in_container_ = false;
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing a value"));
  if (*c == '}') return std::unexpected(syntax_at_next("trailing comma"));
  if (*c != '"') return std::unexpected(syntax_at_next("key must be a string"));
  ++index_;
  auto key = parse_string();
  if (!key) return std::unexpected(key.error());
  pending_colon_ = true;
  return std::optional<std::string_view>(*key);
}

Status TextSource::end_object() {
  pending_colon_ = false;
  auto c = next_significant();
  leave();
  first_in_container_ = false;
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing an object"));
  if (*c == '}') {
    ++index_;
    return {};
  }
  if (*c == ',') return std::unexpected(syntax_at_next("trailing comma"));
  return std::unexpected(syntax_at_next("trailing characters"));
}

Error TextSource::close_object(Error error) {
  pending_colon_ = false;
  if (auto c = next_significant(); c && *c == '}') ++index_;
  return error_here(std::move(error));
}

Status TextSource::begin_array() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Peek::array) return std::unexpected(syntax_at_next("expected value"));
  if (auto ok = enter(); !ok) return ok;
  ++index_;
  first_in_container_ = true;
  return {};
}

Result<bool> TextSource::next_element() {
  auto c = next_significant();
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing a list"));
  if (*c == ']') return false;
  if (*c == ',' && !first_in_container_) {
    ++index_;
    c = next_significant();
  } else if (!first_in_container_) {
    return std::unexpected(syntax_at_next("expected `,` or `]`"));
  }
  first_in_container_ = false;
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing a value"));
  if (*c == ']') return std::unexpected(syntax_at_next("trailing comma"));
  return true;
}

Status TextSource::end_array() {
  auto c = next_significant();
  leave();
  first_in_container_ = false;
  if (!c) return std::unexpected(syntax_at_next("EOF while parsing a list"));
  if (*c == ']') {
    ++index_;
    return {};
  }
  if (*c == ',') {
    ++index_;
    auto after = next_significant();
    if (after && *after == ']') return std::unexpected(syntax_at_next("trailing comma"));
  }
  return std::unexpected(syntax_at_next("trailing characters"));
}

Error TextSource::close_array(Error error) {
  if (auto c = next_significant(); c && *c == ']') ++index_;
  return error_here(std::move(error));
}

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
    default: return J(nullptr);
  }
}

template Result<nlohmann::json> TextSource::any<nlohmann::json>();
template Result<nlohmann::ordered_json> TextSource::any<nlohmann::ordered_json>();

Status TextSource::finish() {
  if (next_significant()) return std::unexpected(syntax_at_next("trailing characters"));
  return {};
}

}  // namespace kx_json
