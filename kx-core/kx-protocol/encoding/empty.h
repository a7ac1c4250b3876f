#pragma once
// The record with no fields: the payload of a status request or an emergency stop.

#include <string_view>
#include <tuple>

namespace kx_protocol::encoding {

struct Empty {
  static constexpr std::string_view debug_name = "Empty";
  static constexpr auto fields() { return std::tuple{}; }
  friend constexpr bool operator==(const Empty&, const Empty&) = default;
};

}  // namespace kx_protocol::encoding
