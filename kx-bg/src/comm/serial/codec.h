#pragma once

// Cuts the bytes of a serial line into device messages, and writes frames to it.
//
// Devices end every message with 00 0D 0A: the zero that ends a v1 frame's COBS payload, then
// carriage return and line feed. A message is a binary frame when its first start byte (0x01)
// comes before any "[" and a device text line otherwise; bytes before that (line noise, the rest
// of a broken frame) are dropped. The codec knows nothing of the frame header: the frame parser
// checks it later.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx-bg/src/runtime/clock.h"

namespace kx_bg::comm::serial::codec {

struct SerialMessage {
  enum class Kind {
    Data,  // a v1 frame, from its 0x01 start byte to the terminator, included
    Log,   // a device text line, from its "[" to the terminator, included
  };
  Kind kind = Kind::Data;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const SerialMessage&, const SerialMessage&) = default;
};

// "Data([1, 0, 13, 10])" or "Log([91, ...])".
std::string debug_string(const SerialMessage& message);

// The messages of one decode call in line order, all stamped with the instant the call began:
// the worker takes it as the arrival time of each of them.
struct Batch {
  std::vector<SerialMessage> messages;
  runtime::Instant received_at;

  friend bool operator==(const Batch&, const Batch&) = default;
};

enum class DecodeError {
  BytesRemaining,  // the line ended inside a message
};

// "bytes remaining on stream".
const char* to_text(DecodeError error);

class ProtocolV1Codec {
 public:
  // Bytes kept while no terminator arrives. A device that never ends its line would otherwise
  // grow the read buffer without bound; past this the buffer is cut to its last two bytes,
  // which may hold the start of a terminator split across reads. Two longest frames and a
  // terminator fit below it.
  static constexpr std::size_t max_unterminated = 8195;

  // Takes every complete message out of the front of `buffer`; nothing when there is none. The
  // incomplete rest stays in `buffer` for the next call.
  std::optional<Batch> decode(std::vector<std::uint8_t>& buffer, runtime::Instant now) const;

  // The last decode when the line has ended: bytes left over that form no message are an error.
  std::expected<std::optional<Batch>, DecodeError> decode_eof(std::vector<std::uint8_t>& buffer,
                                                              runtime::Instant now) const;

  // Appends the frame and one line feed 0x0A; nothing is escaped (the frame carries its own COBS
  // payload and terminator).
  void encode(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) const;
};

}  // namespace kx_bg::comm::serial::codec
