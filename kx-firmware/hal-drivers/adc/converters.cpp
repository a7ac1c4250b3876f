/*
 * Gives text forms of the converter drivers' errors and settings. Both Error enums are named
 * through one shared mapping of their numeric codes. The MCP3201 settings print as a record whose
 * optional fields show as Some(...) or None, with durations in their largest whole unit.
 */
#include <fmt/format.h>

#include "kx-firmware/hal-drivers/adc/mcp3201.h"
#include "kx-firmware/hal-drivers/adc/mcp492x.h"

namespace {

// Relies on both Error enums numbering Transfer 0 and OutOfRange 1; any other code also reads as
// OutOfRange.
std::string error_name(std::uint8_t code) { return code == 0 ? "Transfer" : "OutOfRange"; }

// Durations print in their largest whole unit (1µs, 250ms, 2s).
std::string duration_text(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  // For example, 250'000'000 ns is not whole seconds but is whole milliseconds, giving 250ms; zero
  // prints as 0s.
  if (ns % 1'000'000'000 == 0) return fmt::format("{}s", ns / 1'000'000'000);
  if (ns % 1'000'000 == 0) return fmt::format("{}ms", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format("{}µs", ns / 1'000);
  return fmt::format("{}ns", ns);
}

}  // namespace

namespace hal_drivers::adc::mcp3201 {

std::string debug_name(Error error) { return error_name(static_cast<std::uint8_t>(error)); }

std::string debug_text(const MCP3201& adc) {
  const std::string interval = adc.interval ? fmt::format("Some({})", duration_text(*adc.interval)) : "None";
  const std::string averaging =
      adc.averaging ? fmt::format("Some(({}, {}))", adc.averaging->first, duration_text(adc.averaging->second))
                    : "None";
  return fmt::format("MCP3201 {{ interval: {}, averaging: {} }}", interval, averaging);
}

}  // namespace hal_drivers::adc::mcp3201

namespace hal_drivers::adc::mcp492x {

std::string debug_name(Error error) { return error_name(static_cast<std::uint8_t>(error)); }

std::string debug_text(const MCP492X&) { return "MCP492X"; }

}  // namespace hal_drivers::adc::mcp492x
