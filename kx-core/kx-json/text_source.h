#pragma once
// Reading JSON text as it goes. The per-token operations are defined here, inline, because the
// record readers call them once per key and value: a call per token (and a loop per byte) was
// over half of the cost of reading a record. Everything that only runs on an error, and the
// rarer paths (escapes, non-ASCII text, numbers beyond the fast path), lives in text_source.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/source.h"
#include "kx-core/kx-json/text_bytes.h"

// The per-token operations are inlined wherever a reader calls them, whatever the compiler's
// estimate of their size.
#define KX_JSON_HOT [[gnu::always_inline]] inline
#define KX_JSON_LAMBDA_HOT __attribute__((always_inline))

namespace kx_json {

class TextSource {
 public:
  static constexpr bool has_positions = true;

  explicit TextSource(std::string_view text) : text_(text) {}

  KX_JSON_HOT Result<Peek> peek() {
    const int kind = peek_plainly();
    if (kind >= 0) [[likely]] return static_cast<Peek>(kind);
    return peek_slowly();
  }

  KX_JSON_HOT Result<Scalar> scalar() {
    int kind = peek_plainly();
    if (kind < 0) [[unlikely]] {
      auto found = peek_slowly();
      if (!found) return std::unexpected(std::move(found.error()));
      kind = static_cast<int>(*found);
    }
    Scalar found;
    switch (static_cast<Peek>(kind)) {
      case Peek::null:
        if (!take_literal("null")) [[unlikely]] return std::unexpected(literal_mismatch("null"));
        found.kind = Scalar::Kind::null;
        return found;
      case Peek::boolean:
        if (text_[index_] == 't') {
          if (!take_literal("true")) [[unlikely]] return std::unexpected(literal_mismatch("true"));
          found.boolean = true;
        } else {
          if (!take_literal("false")) [[unlikely]] return std::unexpected(literal_mismatch("false"));
        }
        found.kind = Scalar::Kind::boolean;
        return found;
      case Peek::string: {
        ++index_;
        const std::size_t start = index_;
        if (!take_plain_string(found.string)) [[unlikely]] {
          auto text = parse_string_rest(start);
          if (!text) return std::unexpected(std::move(text.error()));
          found.string = *text;
        }
        found.kind = Scalar::Kind::string;
        return found;
      }
      case Peek::number: return parse_number();
      case Peek::array:
      case Peek::object: break;
    }
    return std::unexpected(syntax_at_next("expected value"));
  }

  Error invalid_type_here(std::string_view expected);
  // The error for a value that can be neither a name nor an object where an enumeration is read.
  Error not_an_enum();
  Error positioned(Error error) const;

  KX_JSON_HOT Status begin_object() { return begin_container(Peek::object); }

  // The next key of the open object, or nothing at its end (the closing brace is left for
  // end_object). The colon after the key is taken by whatever reads the value next.
  KX_JSON_HOT Result<std::optional<std::string_view>> next_key() {
    int c = next_significant();
    if (c < 0) [[unlikely]] return std::unexpected(syntax_at_next("EOF while parsing an object"));
    if (c == '}') return std::optional<std::string_view>{};
    if (c == ',' && !first_in_container_) {
      ++index_;
      c = next_significant();
    } else if (!first_in_container_) [[unlikely]] {
      return std::unexpected(syntax_at_next("expected `,` or `}`"));
    }
    first_in_container_ = false;
    if (c != '"') [[unlikely]] return std::unexpected(not_a_key(c));
    ++index_;
    const std::size_t start = index_;
    std::string_view key;
    if (!take_plain_string(key)) [[unlikely]] {
      auto text = parse_string_rest(start);
      if (!text) return std::unexpected(std::move(text.error()));
      key = *text;
    }
    pending_colon_ = true;
    return std::optional<std::string_view>(key);
  }

  // Takes the next key of the open object when the text spells it exactly as `key` (whose bytes
  // all stand for themselves), and says so. Otherwise it takes nothing but white space and says
  // false, and next_key reads on: whatever else comes, its errors included, is next_key's.
  KX_JSON_HOT bool take_key(std::string_view key) {
    const int c = next_significant();
    std::size_t quote = index_;
    if (c == ',' && !first_in_container_) {
      ++quote;
    } else if (c != '"' || !first_in_container_) {
      return false;
    }
    const std::size_t n = key.size();
    const std::size_t size = text_.size();
    const char* const text = text_.data();
    if (size - quote < n + 2 || text[quote] != '"' || text[quote + 1 + n] != '"' ||
        !text_bytes::same(text + quote + 1, key.data(), n)) {
      return false;
    }
    index_ = quote + n + 2;
    first_in_container_ = false;
    pending_colon_ = true;
    return true;
  }

  KX_JSON_HOT Status end_object() {
    pending_colon_ = false;
    const int c = next_significant();
    leave();
    first_in_container_ = false;
    if (c == '}') [[likely]] {
      ++index_;
      return {};
    }
    return std::unexpected(not_an_end(c, "EOF while parsing an object"));
  }

  Error close_object(Error error);

  KX_JSON_HOT Status begin_array() { return begin_container(Peek::array); }

  KX_JSON_HOT Result<bool> next_element() {
    int c = next_significant();
    if (c < 0) [[unlikely]] return std::unexpected(syntax_at_next("EOF while parsing a list"));
    if (c == ']') return false;
    if (c == ',' && !first_in_container_) {
      ++index_;
      c = next_significant();
    } else if (!first_in_container_) [[unlikely]] {
      return std::unexpected(syntax_at_next("expected `,` or `]`"));
    }
    first_in_container_ = false;
    if (c < 0) [[unlikely]] return std::unexpected(syntax_at_next("EOF while parsing a value"));
    if (c == ']') [[unlikely]] return std::unexpected(syntax_at_next("trailing comma"));
    return true;
  }

  KX_JSON_HOT Status end_array() {
    const int c = next_significant();
    leave();
    first_in_container_ = false;
    if (c == ']') [[likely]] {
      ++index_;
      return {};
    }
    return std::unexpected(not_an_array_end(c));
  }

  Error close_array(Error error);

  Status skip();
  template <class J>
  Result<J> any();
  Status finish();

 private:
  // Powers of ten that a double holds exactly: a decimal whose digits fit 53 bits, scaled by one
  // of these, is one exactly rounded multiplication or division away from the double
  // std::from_chars gives.
  static constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  bool at_end() const { return index_ >= text_.size(); }
  char current() const { return text_[index_]; }

  // The kind of the next value (a Peek as a number), the colon before it taken; -1, with nothing
  // taken, when that is not plain to see (a missing colon, the end of the text, no value): then
  // peek_slowly gives the answer or the error.
  KX_JSON_HOT int peek_plainly() {
    // A value peeked and not yet taken is where the index still is (the index only grows).
    if (index_ == peeked_at_) return peeked_;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::size_t i = index_;
    if (pending_colon_) {
      if (i >= size || text[i] != ':') return -1;
      ++i;
    }
    while (i < size && (text_bytes::of(text[i]) & text_bytes::space)) ++i;
    if (i >= size) return -1;
    const int kind = text_bytes::of(text[i]) >> text_bytes::kind_shift;
    if (kind == 0) return -1;
    index_ = i;
    pending_colon_ = false;
    peeked_at_ = i;
    peeked_ = kind - 1;
    return kind - 1;
  }

  // Skips white space; the next byte (0 to 255), or -1 at the end of the text.
  KX_JSON_HOT int next_significant() {
    if (index_ < text_.size()) [[likely]] {
      const char c = text_[index_];
      if (!(text_bytes::of(c) & text_bytes::space)) [[likely]] return static_cast<unsigned char>(c);
    }
    return skip_space();
  }

  // The first byte from `from` on that does not stand for itself in a string.
  KX_JSON_HOT std::size_t end_of_plain_run(std::size_t from) const {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    auto plain = [&](std::size_t k) KX_JSON_LAMBDA_HOT { return text_bytes::of(text[k]) & text_bytes::plain; };
    // Four at a time while four remain: no bound check per byte.
    while (size - from >= 4) {
      if (!plain(from)) return from;
      if (!plain(from + 1)) return from + 1;
      if (!plain(from + 2)) return from + 2;
      if (!plain(from + 3)) return from + 3;
      from += 4;
    }
    while (from < size && plain(from)) ++from;
    return from;
  }

  // After the opening quote: a string without escapes, control characters or bytes above 0x7F,
  // as a view into the text. False, with nothing taken, for any other string; parse_string_rest
  // reads those.
  KX_JSON_HOT bool take_plain_string(std::string_view& out) {
    const std::size_t start = index_;
    const std::size_t end = end_of_plain_run(start);
    if (end < text_.size() && text_[end] == '"') [[likely]] {
      index_ = end + 1;
      out = std::string_view(text_.data() + start, end - start);
      return true;
    }
    return false;
  }

  // At the first byte of a literal whose first byte was peeked.
  KX_JSON_HOT bool take_literal(std::string_view literal) {
    if (text_.size() - index_ >= literal.size() &&
        __builtin_memcmp(text_.data() + index_, literal.data(), literal.size()) == 0) [[likely]] {
      index_ += literal.size();
      return true;
    }
    return false;
  }

  // At the first byte of a number. The common forms (an integer of up to 19 digits, a decimal
  // without exponent whose digits fit 53 bits) are read here; anything else, errors included, is
  // read again from its start by parse_number_fully.
  KX_JSON_HOT Result<Scalar> parse_number() {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::size_t i = index_;
    std::uint64_t digits = 0;
    auto take_digits = [&]() KX_JSON_LAMBDA_HOT {
      while (i < size) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) break;
        digits = digits * 10 + digit;
        ++i;
      }
    };
    auto digit_at = [&](std::size_t k) KX_JSON_LAMBDA_HOT {
      return k < size && (text_bytes::of(text[k]) & text_bytes::digit);
    };
    const bool negative = text[i] == '-';
    if (negative) ++i;
    const std::size_t first_digit = i;
    if (i < size && text[i] == '0') {
      ++i;
    } else {
      take_digits();
    }
    std::size_t digit_count = i - first_digit;
    if (digit_count == 0 || digit_at(i)) return parse_number_fully();
    std::size_t fraction_digits = 0;
    if (i < size && text[i] == '.') {
      const std::size_t first_fraction_digit = ++i;
      take_digits();
      fraction_digits = i - first_fraction_digit;
      if (fraction_digits == 0) return parse_number_fully();
      digit_count += fraction_digits;
    }
    if (digit_count > 19 || (i < size && (text[i] == 'e' || text[i] == 'E'))) return parse_number_fully();
    Scalar found;
    if (fraction_digits == 0) {
      if (!negative) {
        found.kind = Scalar::Kind::unsigned_integer;
        found.unsigned_integer = digits;
      } else if (digits <= static_cast<std::uint64_t>(INT64_MAX)) {
        found.kind = Scalar::Kind::signed_integer;
        found.signed_integer = -static_cast<std::int64_t>(digits);
      } else {
        return parse_number_fully();
      }
    } else {
      if (digits > (std::uint64_t{1} << 53)) return parse_number_fully();
      const double value = static_cast<double>(digits) / exact_powers_of_ten[fraction_digits];
      found.kind = Scalar::Kind::floating;
      found.floating = negative ? -value : value;
    }
    index_ = i;
    return found;
  }

  KX_JSON_HOT Status begin_container(Peek kind) {
    int found = peek_plainly();
    if (found < 0) [[unlikely]] {
      auto slowly = peek_slowly();
      if (!slowly) return std::unexpected(std::move(slowly.error()));
      found = static_cast<int>(*slowly);
    }
    if (found != static_cast<int>(kind)) [[unlikely]] return std::unexpected(syntax_at_next("expected value"));
    if (remaining_depth_ <= 1) [[unlikely]] return std::unexpected(syntax_at_next("recursion limit exceeded"));
    --remaining_depth_;
    ++index_;
    first_in_container_ = true;
    return {};
  }

  void leave() { ++remaining_depth_; }

  // The rarer paths, out of line.
  Result<Peek> peek_slowly();
  int skip_space();
  Result<std::string_view> parse_string_rest(std::size_t start);
  Status parse_escape();
  Status parse_literal(std::string_view rest);
  Result<Scalar> parse_number_fully();
  Result<Scalar> parse_number_slowly(std::size_t start, bool negative, bool is_float);

  // Errors, out of line and never on the way of a well-formed text.
  [[gnu::cold]] Error error_here(Error error) const;     // position of the last byte taken
  [[gnu::cold]] Error error_at_next(Error error) const;  // position of the next byte
  [[gnu::cold]] Error syntax_here(std::string_view message) const;
  [[gnu::cold]] Error syntax_at_next(std::string_view message) const;
  [[gnu::cold]] Error literal_mismatch(std::string_view literal);
  [[gnu::cold]] Error not_a_key(int c) const;
  [[gnu::cold]] Error not_an_end(int c, std::string_view at_eof) const;
  [[gnu::cold]] Error not_an_array_end(int c);

  std::string_view text_;
  std::size_t index_ = 0;
  std::string scratch_;
  int remaining_depth_ = max_depth;
  std::size_t peeked_at_ = std::string_view::npos;
  int peeked_ = 0;
  bool pending_colon_ = false;
  bool first_in_container_ = false;
};

extern template Result<nlohmann::json> TextSource::any<nlohmann::json>();
extern template Result<nlohmann::ordered_json> TextSource::any<nlohmann::ordered_json>();

}  // namespace kx_json

#undef KX_JSON_HOT
#undef KX_JSON_LAMBDA_HOT
