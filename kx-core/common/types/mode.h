#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <fmt/core.h>

namespace common::types::mode {

namespace error {

enum class Error : std::uint8_t {
  InvalidMode,
};

std::string_view to_string(Error error);

}  // namespace error

// How a user works with devices: with the hub's hardware or with simulated devices.
enum class Mode : std::uint8_t {
  Lab = 0,
  Sim = 1,
};

// "lab" or "sim".
std::string_view to_string(Mode mode);

// "Lab" or "Sim", for logs.
std::string_view debug_string(Mode mode);

// Exactly "lab" or "sim": lower case, nothing around them.
std::expected<Mode, error::Error> parse_mode(std::string_view text);
std::expected<Mode, error::Error> parse_optional_mode(const std::optional<std::string_view>& text);

}  // namespace common::types::mode

template <>
struct fmt::formatter<common::types::mode::Mode> : fmt::formatter<std::string_view> {
  auto format(common::types::mode::Mode mode, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::types::mode::to_string(mode), ctx);
  }
};

template <>
struct fmt::formatter<common::types::mode::error::Error> : fmt::formatter<std::string_view> {
  auto format(common::types::mode::error::Error error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(common::types::mode::error::to_string(error), ctx);
  }
};
