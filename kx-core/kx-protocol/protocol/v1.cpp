#include "kx-core/kx-protocol/protocol/v1.h"

#include <algorithm>

#include "kx-core/kx-protocol/protocol/zero_free.h"

namespace kx_protocol::protocol::v1 {

namespace {
constexpr std::size_t kHeaderSize = 11;

std::unexpected<error::Error> fail(ParseError e) {
  return std::unexpected(error::Error::parsing(e));
}
}  // namespace

std::span<const std::uint8_t> CommandV1::payload() const {
  const auto& m = markers.payload_marker;
  const auto bytes = buffer.bytes();
  if (m.first > m.second || m.second > bytes.size()) return {};
  return bytes.subspan(m.first, m.second - m.first);
}

std::expected<CommandV1, error::Error> parse_command(std::span<const std::uint8_t> input) {
  const auto start_it = std::ranges::find(input, std::uint8_t{0x01});
  if (start_it == input.end()) return fail(ParseError::MissingAll);
  const auto s = static_cast<std::size_t>(start_it - input.begin());
  const auto frame = input.subspan(s);
  const std::size_t n = frame.size();
  if (n == 1) return fail(ParseError::MissingId);
  if (n == 2) return fail(ParseError::MissingCommand);
  if (n <= 5) return fail(ParseError::MissingMessageId);
  if (n <= 10) return fail(ParseError::MissingAll);

  Markers markers;
  markers.device_id = frame[1];
  markers.command = zero_free_decode(frame[2], frame[3], frame[4]);
  markers.message_id = zero_free_decode(frame[5], frame[6], frame[7]);
  const std::uint16_t stored_checksum = zero_free_decode(frame[8], frame[9], frame[10]);

  // The checksum runs to the first 0x00, which in the payload is the end marker: one pass finds
  // both (a 0x00 in the header's first five bytes ends the sum early, not the search).
  std::uint32_t sum = 0;
  // frame[0] is the start byte; the zero-free fields never hold a zero, but the id may.
  bool header_ended = false;
  const std::uint8_t* const header = frame.data();
#pragma GCC unroll 5
  for (std::size_t i = 0; i < 5; ++i) {
    if (header[i] == 0) {
      header_ended = true;
      break;
    }
    sum += header[i];
  }
  std::uint32_t payload_sum = 0;
  const std::size_t payload_length = add_until_zero(frame.data() + kHeaderSize, n - kHeaderSize, payload_sum);
  if (payload_length == n - kHeaderSize) return fail(ParseError::MissingEndMarker);
  const auto t = kHeaderSize + payload_length;
  if (!header_ended) sum += payload_sum;

  if (static_cast<std::uint16_t>(sum) != stored_checksum) return fail(ParseError::BadChecksum);

  // A frame's input is bounded as a Data is, though it is not copied into one.
  if (input.size() > data::Data::capacity) return std::unexpected(error::Error::from_slice());
  markers.payload_marker = Marker{s + kHeaderSize, s + t + 1};
  return CommandV1{markers, FrameBytes::refer_to(input)};
}

std::string to_debug_string(const Marker& marker) {
  return "Marker(" + std::to_string(marker.first) + ", " + std::to_string(marker.second) + ")";
}

std::string to_debug_string(const Markers& markers) {
  return "Markers { device_id: " + std::to_string(markers.device_id) +
         ", command: " + std::to_string(markers.command) +
         ", message_id: " + std::to_string(markers.message_id) +
         ", payload_marker: " + to_debug_string(markers.payload_marker) + " }";
}

std::string to_debug_string(const FrameBytes& bytes) {
  std::string out = "Data([";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += "])";
  return out;
}

std::string to_debug_string(const CommandV1& command) {
  return "CommandV1 { markers: " + to_debug_string(command.markers) +
         ", buffer: " + to_debug_string(command.buffer) + " }";
}

}  // namespace kx_protocol::protocol::v1
