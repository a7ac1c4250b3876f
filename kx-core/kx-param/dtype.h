#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace kx_param {

// The data type of a parameter's value, as the front-end labels it.
enum class Dtype : std::uint8_t { Bool, Float, Int, String };

// "bool", "float", "int", "string".
std::string_view to_text(Dtype dtype);

}  // namespace kx_param

template <>
struct fmt::formatter<kx_param::Dtype> : fmt::formatter<std::string_view> {
  auto format(kx_param::Dtype dtype, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_param::to_text(dtype), ctx);
  }
};
