#pragma once

// How the request payloads read the owner ids and interface numbers that the common library
// defines. Kept as field codecs of this library so that they cannot clash with a codec the common
// library may declare for the same types later.

#include <cstdint>
#include <vector>

#include "kx-core/common/interface/interface.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-json/json.h"

namespace kx_events::request::json_fields {

// A string is parsed as a user id text ("L", "12"); a non-negative integer is that user. A
// negative integer is refused like a negative text: it would otherwise wrap to a huge user id.
struct UserIdField {
  static constexpr std::string_view expected = "user ID as a number or string";

  template <class S>
  static kx_json::Status read(S& source, common::types::user::UserId& out) {
    auto found = kx_json::take_scalar(source, expected);
    if (!found) return std::unexpected(found.error());
    using Kind = kx_json::Scalar::Kind;
    switch (found->kind) {
      case Kind::string: {
        auto id = common::types::user::parse_user_id(found->string);
        if (!id) return std::unexpected(source.positioned(kx_json::custom_error("InvalidUserId")));
        out = *id;
        return {};
      }
      case Kind::unsigned_integer:
        out = common::types::user::UserId::user(found->unsigned_integer);
        return {};
      case Kind::signed_integer:
        return std::unexpected(source.positioned(kx_json::custom_error("InvalidUserId")));
      default:
        return std::unexpected(source.positioned(kx_json::invalid_type(*found, expected)));
    }
  }

  template <class W>
  static void write(W& sink, const common::types::user::UserId& value) {
    sink.string(common::types::user::to_string(value));
  }
};

// The interface number 0 to 5.
struct InterfaceField {
  template <class S>
  static kx_json::Status read(S& source, common::interface::Interface& out) {
    auto number = kx_json::read_integer<std::uint8_t>(source);
    if (!number) return std::unexpected(number.error());
    auto interface = common::interface::interface_from_code(*number);
    if (!interface) {
      std::vector<std::int64_t> known;
      for (std::uint8_t code = 0; code < common::interface::interface_code_count; ++code) known.push_back(code);
      return std::unexpected(source.positioned(kx_json::undefined_number(*number, known)));
    }
    out = *interface;
    return {};
  }

  template <class W>
  static void write(W& sink, common::interface::Interface value) {
    sink.unsigned_integer(common::interface::code_of(value));
  }
};

}  // namespace kx_events::request::json_fields
