#pragma once
// Flags that may also be sent as 0 or 1, for request records.
//
// BoolFromInt (a required bool): true/false, 0, 1. 2..255 are refused with "invalid value:
// integer `7`, expected zero or one"; anything else with "data did not match any variant of
// untagged enum BoolOrInt".
// OptionalBoolFromInt (a std::optional<bool>): never refuses; an unusable value, a missing key
// and an array form that ends just before the field all read as absent.

#include <optional>

#include "kx-core/kx-json/codec.h"

namespace kx_json {

struct BoolFromInt {
  template <class S>
  static Status read(S& source, bool& out) {
    const Error no_variant{ErrorKind::custom, "data did not match any variant of untagged enum BoolOrInt"};
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Peek::array || *kind == Peek::object) {
      if (auto ok = source.skip(); !ok) return ok;
      return std::unexpected(no_variant);
    }
    auto found = source.scalar();
    if (!found) return std::unexpected(found.error());
    if (found->kind == Scalar::Kind::boolean) {
      out = found->boolean;
      return {};
    }
    if (found->kind != Scalar::Kind::unsigned_integer || found->unsigned_integer > 255) return std::unexpected(no_variant);
    if (found->unsigned_integer > 1) return std::unexpected(invalid_value(*found, "zero or one"));
    out = found->unsigned_integer == 1;
    return {};
  }
  template <class W>
  static void write(W& sink, bool value) { sink.boolean(value); }
};

struct OptionalBoolFromInt {
  static constexpr bool absent_at_array_end = true;

  template <class S>
  static Status read(S& source, std::optional<bool>& out) {
    out.reset();
    auto kind = source.peek();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Peek::array || *kind == Peek::object) return source.skip();
    auto found = source.scalar();
    if (!found) return std::unexpected(found.error());
    if (found->kind == Scalar::Kind::boolean) {
      out = found->boolean;
    } else if (found->kind == Scalar::Kind::unsigned_integer && found->unsigned_integer <= 1) {
      out = found->unsigned_integer == 1;
    }
    return {};
  }
  template <class W>
  static void write(W& sink, const std::optional<bool>& value) {
    if (value) sink.boolean(*value);
    else sink.null();
  }
};

// The same readers for one field's value given as a parsed JSON value.
Result<bool> bool_from_int(const nlohmann::json& value);
std::optional<bool> optional_bool_from_int(const nlohmann::json& value);

}  // namespace kx_json
