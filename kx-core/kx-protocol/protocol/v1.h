#pragma once
// Reading v1 frames: the first frame of a byte sequence, its header and payload range.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::protocol::v1 {

// Byte range in the parsed input: `first` is the first payload byte, `second`
// is just past the 0x00 end marker (the range includes it).
struct Marker {
  std::size_t first = 0;
  std::size_t second = 0;
  friend constexpr bool operator==(const Marker&, const Marker&) = default;
};

struct Markers {
  std::uint8_t device_id = 0;
  std::uint16_t command = 0;
  std::uint16_t message_id = 0;
  Marker payload_marker;
  friend constexpr bool operator==(const Markers&, const Markers&) = default;
};

struct CommandV1 {
  Markers markers;
  data::Data buffer;  // the whole parsed input; payload_marker indexes into it
  friend bool operator==(const CommandV1&, const CommandV1&) = default;

  // The payload bytes (COBS and end marker); empty when the range does not lie in the buffer.
  std::span<const std::uint8_t> payload() const;
};

// Reads the first frame of `input` (bytes before its 0x01 start byte are skipped).
std::expected<CommandV1, error::Error> parse_command(std::span<const std::uint8_t> input);

std::string to_debug_string(const Marker& marker);
std::string to_debug_string(const Markers& markers);
std::string to_debug_string(const CommandV1& command);

}  // namespace kx_protocol::protocol::v1
