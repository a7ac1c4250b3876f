#pragma once
// Reading v1 frames: the first frame of a byte sequence, its header and payload range.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <expected>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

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

// The bytes a frame was parsed from. Parsing refers to the caller's bytes rather than copying them
// (a frame is parsed for every message a device sends), so they must outlive the parsed command;
// only input handed over in a temporary container is copied, and then held here.
class FrameBytes {
 public:
  FrameBytes() = default;
  static FrameBytes refer_to(std::span<const std::uint8_t> bytes) noexcept {
    FrameBytes out;
    out.referred_ = bytes;
    return out;
  }
  static FrameBytes hold(data::Data bytes) noexcept {
    FrameBytes out;
    out.held_.emplace(std::move(bytes));
    return out;
  }

  std::span<const std::uint8_t> bytes() const noexcept { return held_ ? held_->bytes() : referred_; }
  const std::uint8_t* data() const noexcept { return bytes().data(); }
  std::size_t size() const noexcept { return bytes().size(); }
  bool empty() const noexcept { return size() == 0; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes()[i]; }

  friend bool operator==(const FrameBytes& a, const FrameBytes& b) noexcept {
    return std::ranges::equal(a.bytes(), b.bytes());
  }

 private:
  std::span<const std::uint8_t> referred_;
  std::optional<data::Data> held_;  // empty while referring: nothing to move when the command moves
};

struct CommandV1 {
  Markers markers;
  FrameBytes buffer;  // the whole parsed input; payload_marker indexes into it
  friend bool operator==(const CommandV1&, const CommandV1&) = default;

  // The payload bytes (COBS and end marker); empty when the range does not lie in the buffer.
  std::span<const std::uint8_t> payload() const;
};

// Reads the first frame of `input` (bytes before its 0x01 start byte are skipped). The command
// refers to `input`: keep it alive and unchanged while the command is used.
std::expected<CommandV1, error::Error> parse_command(std::span<const std::uint8_t> input);

// parse_command of bytes in a temporary container: the command holds a copy of them.
template <class Bytes>
  requires(!std::is_reference_v<Bytes> && !std::ranges::borrowed_range<Bytes> &&
           std::is_convertible_v<const Bytes&, std::span<const std::uint8_t>>)
std::expected<CommandV1, error::Error> parse_command(Bytes&& input) {
  auto command = parse_command(std::span<const std::uint8_t>(input));
  if (!command) return command;
  auto held = data::Data::from_slice(input);
  if (!held) return std::unexpected(held.error());
  command->buffer = FrameBytes::hold(std::move(*held));
  return command;
}

std::string to_debug_string(const Marker& marker);
std::string to_debug_string(const Markers& markers);
std::string to_debug_string(const FrameBytes& bytes);  // as a Data: "Data([1, 0])"
std::string to_debug_string(const CommandV1& command);

}  // namespace kx_protocol::protocol::v1
