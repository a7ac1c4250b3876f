/*
 * Formats byte lists as bracketed two-digit uppercase hex for the CAN logs.
 */
#include "kx-bg/src/comm/can/ids.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kx_bg::comm::can {

std::string hex_list(std::span<const std::uint8_t> bytes) { return fmt::format("[{:02X}]", fmt::join(bytes, ", ")); }

}  // namespace kx_bg::comm::can
