#pragma once
// Errors of the JSON record layer. The texts are the ones the front-end and the recipe processes
// see, so they are built in one place (error.cpp) and never reworded elsewhere.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kx_json {

enum class ErrorKind : std::uint8_t {
  syntax,               // malformed JSON text, recursion limit
  trailing_characters,  // more after the value, or a positional array that is too long
  missing_field,
  duplicate_field,
  invalid_type,
  invalid_value,
  invalid_length,
  unknown_variant,
  custom,
};

struct Error {
  ErrorKind kind = ErrorKind::custom;
  std::string message;    // the text without a position
  std::size_t line = 0;   // 1-based; 0 when the error has no position (read from a parsed value)
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The full text: the message, then " at line L column C" when the error has a position.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// What a JSON value found in the input is, in the words of the error texts.
struct Unexpected {
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, sequence, map, unit_variant };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t signed_integer = 0;
  double floating = 0;
  std::string_view string;

  static Unexpected sequence() { return with_kind(Kind::sequence); }
  static Unexpected map() { return with_kind(Kind::map); }
  static Unexpected unit_variant() { return with_kind(Kind::unit_variant); }
  static Unexpected text(std::string_view value) {
    Unexpected found = with_kind(Kind::string);
    found.string = value;
    return found;
  }
  static Unexpected floating_point(double value) {
    Unexpected found = with_kind(Kind::floating);
    found.floating = value;
    return found;
  }

 private:
  static Unexpected with_kind(Kind kind) {
    Unexpected found;
    found.kind = kind;
    return found;
  }
};

// "null", "boolean `true`", "integer `3`", "floating point `2.5`", "string \"x\"", "sequence", "map"
std::string describe(const Unexpected& found);

Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error custom_error(std::string message);
Error syntax_error(std::string_view message);

// "struct Name with K elements" (" element" for one field)
std::string struct_with_elements(std::string_view name, std::size_t count);

}  // namespace kx_json
