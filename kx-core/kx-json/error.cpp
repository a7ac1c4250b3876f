/*
 * Builds the error values and messages for the JSON layer. Each constructor pairs an ErrorKind
 * with a fixed message shape. describe renders the offending value for invalid_type and
 * invalid_value, quoting strings and printing floats in plain decimal through the two private
 * helpers. Error::text appends the line and column only when the error carries a position.
 */
#include "kx-core/kx-json/error.h"

#include "kx-core/kx-json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace kx_json {

namespace {

// Quoted as a debug rendering of a text shows it: quotes and backslashes escaped, control
// characters in escape form, everything else as it is.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// A float as its shortest round-trip digits in plain decimal form, always with a decimal point
// ("3.0", "2.5", "0.0001", "18446744073709552000.0").
std::string float_for_message(double value) {
  // Non-finite values have no digits to lay out, so they get fixed words.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  const auto shortest = shortest_digits(value);
  std::string out = shortest.negative ? "-" : "";
  const std::string& digits = shortest.digits;
  const int point = shortest.point;
  // `point` counts the digits before the decimal point: digits "1" with point -3 give 0.0001, "25"
  // with point 1 give 2.5, and "3" with point 1 give 3.0.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string Error::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string describe(const Unexpected& found) {
  using K = Unexpected::Kind;
  switch (found.kind) {
    case K::null: return "null";
    case K::boolean: return found.boolean ? "boolean `true`" : "boolean `false`";
    case K::unsigned_integer: return fmt::format("integer `{}`", found.unsigned_integer);
    case K::signed_integer: return fmt::format("integer `{}`", found.signed_integer);
    case K::floating: return fmt::format("floating point `{}`", float_for_message(found.floating));
    case K::string: {
      std::string out = "string ";
      append_quoted(out, found.string);
      return out;
    }
    case K::sequence: return "sequence";
    case K::map: return "map";
    case K::unit_variant: return "unit variant";
  }
  // Reached only for a kind value outside the listed cases, which a switch on an enum can still
  // receive.
  return "value";
}

Error invalid_type(const Unexpected& found, std::string_view expected) {
  return {ErrorKind::invalid_type, fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

Error invalid_value(const Unexpected& found, std::string_view expected) {
  return {ErrorKind::invalid_value, fmt::format("invalid value: {}, expected {}", describe(found), expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return {ErrorKind::invalid_length, fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view key) {
  return {ErrorKind::missing_field, fmt::format("missing field `{}`", key)};
}

Error duplicate_field(std::string_view key) {
  return {ErrorKind::duplicate_field, fmt::format("duplicate field `{}`", key)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string list;
  // Examples: one name gives "expected `A`", two give "expected `A` or `B`", and three give
  // "expected one of `A`, `B`, `C`".
  if (expected.empty()) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = fmt::format("expected `{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
  } else {
    list = "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i != 0) list += ", ";
      list += fmt::format("`{}`", expected[i]);
    }
  }
  return {ErrorKind::unknown_variant, fmt::format("unknown variant `{}`, {}", name, list)};
}

Error custom_error(std::string message) { return {ErrorKind::custom, std::move(message)}; }

Error syntax_error(std::string_view message) {
  // Only the exact message "trailing characters" gets its own kind; every other message becomes a
  // plain syntax error.
  auto kind = message == "trailing characters" ? ErrorKind::trailing_characters : ErrorKind::syntax;
  return {kind, std::string(message)};
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  // Example: a count of 1 gives "struct S with 1 element", while 0 or 2 give "elements".
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

}  // namespace kx_json
