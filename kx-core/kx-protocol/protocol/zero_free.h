#pragma once
// The v1 header's zero-free 16-bit fields and the frame checksum.

#include <array>
#include <cstdint>
#include <span>

namespace kx_protocol::protocol::v1 {

// Marker byte (1, +2 when the high byte is 0, +4 when the low byte is 0), then
// high and low byte with each 0 sent as 1.
constexpr std::array<std::uint8_t, 3> zero_free_encode(std::uint16_t value) {
  const auto high = static_cast<std::uint8_t>(value >> 8);
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto marker = static_cast<std::uint8_t>(1 | (high == 0 ? 2 : 0) | (low == 0 ? 4 : 0));
  return {marker, high == 0 ? std::uint8_t{1} : high, low == 0 ? std::uint8_t{1} : low};
}

// A byte whose marker bit is set is one above the value (never below zero);
// the marker's bit 1 is not examined.
constexpr std::uint16_t zero_free_decode(std::uint8_t marker, std::uint8_t high, std::uint8_t low) {
  auto take = [](std::uint8_t byte, bool stuffed) -> std::uint8_t {
    return stuffed && byte > 0 ? static_cast<std::uint8_t>(byte - 1) : byte;
  };
  return static_cast<std::uint16_t>((take(high, marker & 2) << 8) | take(low, marker & 4));
}

// Sum of the frame bytes from the start byte on, leaving out positions 5 to 10
// and stopping at the first 0x00 met elsewhere; kept modulo 65536.
constexpr std::uint16_t checksum(std::span<const std::uint8_t> frame) {
  std::uint32_t sum = 0;
  const std::size_t size = frame.size();
  for (std::size_t i = 0; i < size && i < 5; ++i) {
    if (frame[i] == 0) return static_cast<std::uint16_t>(sum);
    sum += frame[i];
  }
  for (std::size_t i = 11; i < size; ++i) {
    if (frame[i] == 0) break;
    sum += frame[i];
  }
  return static_cast<std::uint16_t>(sum);
}

}  // namespace kx_protocol::protocol::v1
