#pragma once
// The accessor record kinds (Accessor::code) the device models answer.

#include <cstdint>

namespace kx_devices::accessor_kind {

inline constexpr std::uint8_t mass_flow = 0;
inline constexpr std::uint8_t ph = 1;
inline constexpr std::uint8_t pressure = 2;
inline constexpr std::uint8_t temperature = 3;
inline constexpr std::uint8_t balance_weight = 4;
inline constexpr std::uint8_t pump_rate = 5;
inline constexpr std::uint8_t pump_status = 7;
inline constexpr std::uint8_t pinch_valve_position = 9;
inline constexpr std::uint8_t optical_density = 10;

}  // namespace kx_devices::accessor_kind
