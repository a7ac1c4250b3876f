#pragma once

// A hub frame addressed to a peripheral device, decoded in place.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-firmware/hal-drivers/interface/device/uart/error.h"

namespace hal_drivers::interface::device::uart {

// Commands from this number up mean different things for different devices; they share one kind.
inline constexpr std::uint16_t kDeviceSpecificKind = 11;

struct ParsedFrame {
  kx_protocol::protocol::v1::Marker payload;  // COBS payload within the input, end marker included
  std::uint16_t command = 0;
  std::uint16_t message_id = 0;
  std::uint8_t node_id = 0;
  std::uint16_t kind = 0;  // the command below 11, else 11
  // Set by a driver when a set-config command changed the stored settings, so the layer persists
  // the device.
  bool config_changed = false;

  friend bool operator==(const ParsedFrame&, const ParsedFrame&) = default;
};

// Decodes the first v1 frame of `input`; frame errors come back as ProtocolError(Parsing(...)).
std::expected<ParsedFrame, Error> parse_buffer(std::span<const std::uint8_t> input);

// The frame's payload bytes; empty when the range does not lie in `input`.
std::span<const std::uint8_t> payload_of(std::span<const std::uint8_t> input, const ParsedFrame& parsed);

std::string to_debug_string(const ParsedFrame& parsed);

}  // namespace hal_drivers::interface::device::uart
