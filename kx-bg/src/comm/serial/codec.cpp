/*
 * Splits serial input into device messages and appends outgoing frames. `decode` repeatedly
 * searches for the three-byte terminator. It cuts each message from its first start byte or "["
 * through the terminator, then erases everything it used and leaves the incomplete rest in the
 * buffer. Too much unterminated data is trimmed to two bytes. `decode_eof` applies the same pass
 * and reports leftover bytes when it finds no message.
 */
#include "kx-bg/src/comm/serial/codec.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kx-bg/src/log/log.h"

namespace kx_bg::comm::serial::codec {

namespace {

constexpr std::uint8_t start_byte = 0x01;
constexpr std::uint8_t log_byte = 0x5B;  // "["
constexpr std::array<std::uint8_t, 3> terminator{0x00, 0x0D, 0x0A};

}  // namespace

std::string debug_string(const SerialMessage& message) {
  return fmt::format("{}([{}])", message.kind == SerialMessage::Kind::Data ? "Data" : "Log",
                     fmt::join(message.bytes, ", "));
}

const char* to_text(DecodeError error) {
  switch (error) {
    case DecodeError::BytesRemaining:
      return "bytes remaining on stream";
  }
  // Reached only for a value outside the enum's listed cases.
  return "decode error";
}

std::optional<Batch> ProtocolV1Codec::decode(std::vector<std::uint8_t>& buffer, runtime::Instant now) const {
  Batch batch{{}, now};
  auto consumed = buffer.begin();
  // Fewer bytes than a terminator cannot end another message, so the search stops.
  while (buffer.end() - consumed >= static_cast<std::ptrdiff_t>(terminator.size())) {
    const auto end_mark = std::search(consumed, buffer.end(), terminator.begin(), terminator.end());
    if (end_mark == buffer.end()) break;
    const auto frame_end = end_mark + terminator.size();
    // Bytes before the start byte are dropped. A stretch with no start byte at all is dropped
    // whole. Example: `AA 01 B2 00 0D 0A 5B` yields Data `01 B2 00 0D 0A`, and `5B` stays for the
    // next call.
    const auto start = std::find_if(consumed, frame_end, [](std::uint8_t b) { return b == start_byte || b == log_byte; });
    if (start != frame_end) {
      batch.messages.push_back({*start == start_byte ? SerialMessage::Kind::Data : SerialMessage::Kind::Log,
                                std::vector<std::uint8_t>(start, frame_end)});
    }
    consumed = frame_end;
  }
  buffer.erase(buffer.begin(), consumed);

  // Example: 8195 bytes without a terminator are cut to their last 2, logging 8193 dropped.
  if (buffer.size() >= max_unterminated) {
    const std::size_t dropped = buffer.size() - 2;
    buffer.erase(buffer.begin(), buffer.end() - 2);
    log::debug(log::target::comm_serial_codec, "dropped {} bytes without a message terminator", dropped);
  }

  if (batch.messages.empty()) return std::nullopt;
  return batch;
}

std::expected<std::optional<Batch>, DecodeError> ProtocolV1Codec::decode_eof(std::vector<std::uint8_t>& buffer,
                                                                             runtime::Instant now) const {
  auto batch = decode(buffer, now);
  // Leftover bytes count as an error only when this final pass found no message.
  if (!batch && !buffer.empty()) return std::unexpected(DecodeError::BytesRemaining);
  return batch;
}

void ProtocolV1Codec::encode(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) const {
  out.reserve(out.size() + frame.size() + 1);
  out.insert(out.end(), frame.begin(), frame.end());
  out.push_back(0x0A);
}

}  // namespace kx_bg::comm::serial::codec
