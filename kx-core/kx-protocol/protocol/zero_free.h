#pragma once
// The v1 header's zero-free 16-bit fields and the frame checksum.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Adds the bytes of [p, p + n) up to the first 0x00 to `sum`; returns how many it added. Sixteen
// bytes at a time while no zero is among them: a frame's checksum is taken for every frame sent
// and received.
[[gnu::always_inline]] inline std::size_t add_until_zero(const std::uint8_t* p, std::size_t n, std::uint32_t& sum) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t high_bits = 0x8080808080808080u;
  constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FFu;
  auto load = [p](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, p + at, sizeof word);
    return word;
  };
  auto zeros = [](std::uint64_t word) { return (word - ones) & ~word & high_bits; };
  // Four 16-bit lanes of byte pairs; each gains at most 1,020 per step, so they are added up at
  // least every 64 steps, before they can overflow.
  auto pairs = [](std::uint64_t word) { return (word & low_bytes) + ((word >> 8) & low_bytes); };
  auto add_lanes = [&sum](std::uint64_t lanes) {
    sum += static_cast<std::uint32_t>((lanes * 0x0001000100010001u) >> 48);
  };
  std::size_t i = 0;
  bool zero_seen = false;
  while (!zero_seen && n - i >= 16) {
    const std::size_t chunk_end = i + std::min<std::size_t>(n - i, 64 * 16);
    std::uint64_t lanes = 0;
    for (; chunk_end - i >= 16; i += 16) {
      const std::uint64_t a = load(i);
      const std::uint64_t b = load(i + 8);
      if ((zeros(a) | zeros(b)) != 0) {
        zero_seen = true;
        break;
      }
      lanes += pairs(a) + pairs(b);
    }
    add_lanes(lanes);
  }
  if (n - i >= 8) {
    const std::uint64_t a = load(i);
    if (zeros(a) == 0) {
      add_lanes(pairs(a));
      i += 8;
    }
  }
  while (i < n && p[i] != 0) sum += p[i++];
  return i;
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
  if (size <= 11) return static_cast<std::uint16_t>(sum);
  if consteval {
    for (std::size_t i = 11; i < size && frame[i] != 0; ++i) sum += frame[i];
  } else {
    add_until_zero(frame.data() + 11, size - 11, sum);
  }
  return static_cast<std::uint16_t>(sum);
}

}  // namespace kx_protocol::protocol::v1
