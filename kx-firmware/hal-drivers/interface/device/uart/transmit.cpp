/*
 * Gives the sent and received buffers of a serial transaction one byte-span view, and renders
 * transactions and groups as log text. Both the shared and the owned byte variants read through
 * view(), so callers need not know which one a driver chose.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/transmit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace hal_drivers::interface::device::uart {

std::span<const std::uint8_t> TransmitMessageType::view() const {
  if (const auto* shared = std::get_if<SharedBytes>(&value)) {
    // A null shared pointer reads as no bytes instead of being dereferenced.
    return *shared ? std::span<const std::uint8_t>(**shared) : std::span<const std::uint8_t>{};
  }
  if (const auto* owned = std::get_if<std::vector<std::uint8_t>>(&value)) return *owned;
  return {};
}

std::span<const std::uint8_t> UartTransmitMessage::received_view() const {
  if (!received || !*received) return {};
  return **received;
}

std::string to_debug_string(const TransmitMessageType& transmitted) {
  if (std::holds_alternative<SharedBytes>(transmitted.value)) {
    // Only the variant tag differs between the two forms; a null shared buffer prints as
    // "Bytes([])".
    return fmt::format("Bytes([{}])", fmt::join(transmitted.view(), ", "));
  }
  if (std::holds_alternative<std::vector<std::uint8_t>>(transmitted.value)) {
    return fmt::format("Vec([{}])", fmt::join(transmitted.view(), ", "));
  }
  return "None";
}

namespace {
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}
}  // namespace

std::string to_debug_string(const UartTransmitMessage& m) {
  // An answer whose buffer is null prints "Some([])", which keeps it distinct from "None" for no
  // answer at all.
  const std::string received =
      m.received ? fmt::format("Some([{}])", fmt::join(m.received_view(), ", ")) : std::string("None");
  return fmt::format(
      "UartTransmitMessage {{ transmitted: {}, response_expected: {}, response_size: {}, response_timeout_ms: {}, "
      "received: {}, received_ticks: {} }}",
      to_debug_string(m.transmitted), m.response_expected, m.response_size, optional_text(m.response_timeout_ms),
      received, optional_text(m.received_ticks));
}

std::string to_debug_string(const MessageGroup& group) {
  std::string out = "[";
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i != 0) out += ", ";
    out += to_debug_string(group[i]);
  }
  return out + "]";
}

}  // namespace hal_drivers::interface::device::uart
