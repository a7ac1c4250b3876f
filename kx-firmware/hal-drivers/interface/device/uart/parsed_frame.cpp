/*
 * Turns raw hub bytes into a ParsedFrame by running the v1 protocol command parser and copying its
 * markers. It also gives checked access to the payload range those markers name, and a debug form.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/parsed_frame.h"

#include <fmt/format.h>

namespace hal_drivers::interface::device::uart {

std::expected<ParsedFrame, Error> parse_buffer(std::span<const std::uint8_t> input) {
  auto command = kx_protocol::protocol::v1::parse_command(input);
  if (!command) return std::unexpected(Error::protocol_error(command.error()));
  const auto& markers = command->markers;
  ParsedFrame parsed;
  parsed.payload = markers.payload_marker;
  parsed.command = markers.command;
  parsed.message_id = markers.message_id;
  parsed.node_id = markers.device_id;
  // Commands at or above kDeviceSpecificKind fold into that one kind: command 7 gives kind 7,
  // while 11 and 15 both give 11. Drivers therefore switch on kind first, and on the raw command
  // only for device-specific kinds.
  parsed.kind = markers.command < kDeviceSpecificKind ? markers.command : kDeviceSpecificKind;
  return parsed;
}

std::span<const std::uint8_t> payload_of(std::span<const std::uint8_t> input, const ParsedFrame& parsed) {
  const auto [first, second] = parsed.payload;
  // A reversed or out-of-range marker yields no bytes: payload (2, 10) against an 8-byte input
  // returns an empty span.
  if (first > second || second > input.size()) return {};
  return input.subspan(first, second - first);
}

std::string to_debug_string(const ParsedFrame& p) {
  return fmt::format(
      "ParsedFrame {{ payload: ({}, {}), command: {}, message_id: {}, node_id: {}, kind: {}, config_changed: {} }}",
      p.payload.first, p.payload.second, p.command, p.message_id, p.node_id, p.kind, p.config_changed);
}

}  // namespace hal_drivers::interface::device::uart
