#pragma once

// MCP3201: the 12-bit analog-to-digital converter that reads a mixed-signal pump's speed feedback.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace hal_drivers::adc::mcp3201 {

inline constexpr std::uint16_t kMaxCount = 4095;

// Failures of a hardware converter; the simulated ports never produce them.
enum class Error : std::uint8_t { Transfer, OutOfRange };
std::string debug_name(Error error);

struct MCP3201 {
  // Spacing of whole readings, when the port paces them itself.
  std::optional<std::chrono::nanoseconds> interval;
  // Samples averaged per reading and the time between two samples.
  std::optional<std::pair<std::uint16_t, std::chrono::nanoseconds>> averaging;

  friend bool operator==(const MCP3201&, const MCP3201&) = default;
};

std::string debug_text(const MCP3201& adc);

}  // namespace hal_drivers::adc::mcp3201
