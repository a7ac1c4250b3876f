#pragma once

// MCP492x: the 12-bit digital-to-analog converter that sets a mixed-signal pump's speed.

#include <cstdint>
#include <string>

namespace hal_drivers::adc::mcp492x {

inline constexpr std::uint16_t kMaxCount = 4095;

// Failures of a hardware converter; the simulated ports never produce them.
enum class Error : std::uint8_t { Transfer, OutOfRange };
std::string debug_name(Error error);

struct MCP492X {
  friend bool operator==(const MCP492X&, const MCP492X&) = default;
};

std::string debug_text(const MCP492X& dac);

}  // namespace hal_drivers::adc::mcp492x
