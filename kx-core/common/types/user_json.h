#pragma once

// How user ids and modes are read and written by the JSON record layer. Kept apart from the
// types so that code that only passes ids around does not pull in the JSON headers.

#include <string_view>

#include "kx-core/common/types/mode.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-json/json.h"

namespace common::types::user {
inline constexpr std::string_view user_id_expectation = "user ID as a number or string";
}

namespace common::types::mode {
inline constexpr std::string_view mode_expectation = "mode as a string";
}

// Written as a string ("L", "12"). Read from a string ("L" or a decimal number) or from a
// non-negative integer. A negative integer is refused rather than taken as a huge user number.
template <>
struct kx_json::Codec<common::types::user::UserId> {
  template <class S>
  static kx_json::Status read(S& source, common::types::user::UserId& out) {
    using common::types::user::user_id_expectation;
    auto found = kx_json::take_scalar(source, user_id_expectation);
    if (!found) return std::unexpected(found.error());
    switch (found->kind) {
      case kx_json::Scalar::Kind::string: {
        auto parsed = common::types::user::parse_user_id(found->string);
        if (!parsed) {
          return std::unexpected(source.positioned(
              kx_json::custom_error(std::string{common::types::user::error::to_string(parsed.error())})));
        }
        out = *parsed;
        return {};
      }
      case kx_json::Scalar::Kind::unsigned_integer:
        out = common::types::user::UserId::user(found->unsigned_integer);
        return {};
      case kx_json::Scalar::Kind::signed_integer:
        if (found->signed_integer >= 0) {
          out = common::types::user::UserId::user(static_cast<std::uint64_t>(found->signed_integer));
          return {};
        }
        return std::unexpected(source.positioned(kx_json::invalid_value(*found, user_id_expectation)));
      default:
        return std::unexpected(source.positioned(kx_json::invalid_type(*found, user_id_expectation)));
    }
  }

  template <class W>
  static void write(W& sink, const common::types::user::UserId& value) {
    sink.string(common::types::user::to_string(value));
  }
};

// Written and read as "lab" or "sim".
template <>
struct kx_json::Codec<common::types::mode::Mode> {
  template <class S>
  static kx_json::Status read(S& source, common::types::mode::Mode& out) {
    using common::types::mode::mode_expectation;
    auto found = kx_json::take_scalar(source, mode_expectation);
    if (!found) return std::unexpected(found.error());
    if (found->kind != kx_json::Scalar::Kind::string) {
      return std::unexpected(source.positioned(kx_json::invalid_type(*found, mode_expectation)));
    }
    auto parsed = common::types::mode::parse_mode(found->string);
    if (!parsed) {
      return std::unexpected(source.positioned(
          kx_json::custom_error(std::string{common::types::mode::error::to_string(parsed.error())})));
    }
    out = *parsed;
    return {};
  }

  template <class W>
  static void write(W& sink, common::types::mode::Mode value) {
    sink.string(common::types::mode::to_string(value));
  }
};
