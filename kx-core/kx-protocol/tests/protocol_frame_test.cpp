/*
 * Checks version-1 frames: the three-byte zero-free form of 16-bit fields, exact frame bytes,
 * which bytes the checksum covers, the 4096-byte size limit, which error parsing reports for each
 * kind of short input, payload ranges given as positions in the input, debug and error text, and
 * decoding a record from a parsed frame. Frames come from Data::to_v1_protocol on a COBS payload
 * or from encode_frame, and parse_command yields a CommandV1 whose markers hold node, command,
 * message id and payload range. In the frames built here byte 0 is the start byte 0x01, byte 1 the
 * node, bytes 2 to 4 the command, 5 to 7 the message id, 8 to 10 the checksum, and the payload
 * follows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-core/kx-protocol/protocol/zero_free.h"

namespace protocol_frame_test {
namespace {

using kx_protocol::data::Data;
using kx_protocol::error::Error;
using kx_protocol::protocol::v1::CommandV1;
using kx_protocol::protocol::v1::parse_command;
using kx_protocol::protocol::v1::ParseError;
using Bytes = std::vector<std::uint8_t>;

// 01 00 is the COBS form of a record with no bytes.
Data empty_payload() { return *Data::from_slice(Bytes{0x01, 0x00}); }

Bytes frame_bytes(const Data& payload, std::uint8_t node, std::uint16_t command) {
  // Data(payload) makes a copy, so the caller's payload is left as it was.
  auto frame = Data(payload).to_v1_protocol(node, command);
  EXPECT_TRUE(frame.has_value());
  return Bytes(frame->bytes().begin(), frame->bytes().end());
}

TEST(ProtocolFrame, ZeroFreeFieldsRoundTrip) {
  struct Case {
    std::uint16_t value;
    std::array<std::uint8_t, 3> wire;
  };
  // The first byte is a set of flags: 1 always, plus 2 when the high byte is zero and 4 when the
  // low byte is zero; the two bytes follow high first, each zero sent as 1, so 0x0100 gives 5 01
  // 01 and 0x0006 gives 3 01 06.
  const Case cases[] = {
      {0x0000, {7, 1, 1}}, {0x0100, {5, 1, 1}}, {0x0006, {3, 1, 6}}, {0x0103, {1, 1, 3}},
      {0x0101, {1, 1, 1}}, {0x0201, {1, 2, 1}}, {0x0200, {5, 2, 1}}, {0xFFFF, {1, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(kx_protocol::protocol::v1::zero_free_encode(c.value), c.wire);
    EXPECT_EQ(kx_protocol::protocol::v1::zero_free_decode(c.wire[0], c.wire[1], c.wire[2]), c.value);
  }
  // A stuffed byte of 0 (never sent) reads as 0, not as 255.
  EXPECT_EQ(kx_protocol::protocol::v1::zero_free_decode(7, 0, 0), 0);
}

TEST(ProtocolFrame, BuildsByteExactFrames) {
  struct Case {
    std::uint8_t node;
    std::uint16_t command;
    Bytes frame;
  };
  // For node 3 the checksum sum is 1 + 3 + 5 + 1 + 1 + 1 = 12, sent as 03 01 0C; the message id 0
  // is 07 01 01.
  const Case cases[] = {
      {3, 0x0100, {0x01, 0x03, 0x05, 0x01, 0x01, 0x07, 0x01, 0x01, 0x03, 0x01, 0x0C, 0x01, 0x00}},
      {255, 0x0006, {0x01, 0xFF, 0x03, 0x01, 0x06, 0x07, 0x01, 0x01, 0x01, 0x01, 0x0B, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_bytes(empty_payload(), c.node, c.command), c.frame);
    auto parsed = parse_command(c.frame);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->markers.device_id, c.node);
    EXPECT_EQ(parsed->markers.command, c.command);
    EXPECT_EQ(parsed->markers.message_id, 0);
    // The payload range runs from position 11 to 13, end excluded.
    EXPECT_EQ(parsed->markers.payload_marker.first, 11u);
    EXPECT_EQ(parsed->markers.payload_marker.second, 13u);
  }
}

TEST(ProtocolFrame, ChecksumLowByteZeroOrOneRoundTrips) {
  // 1 + node + 3 + 1 + 6 + payload: choose nodes so the low byte is 0x01 and 0x00.
  struct Case {
    std::uint8_t node;
    std::uint8_t marker;
    std::uint8_t low;
  };
  // The sum is node + 12: node 0xF4 gives 0x100 (low byte 0), node 0xF5 gives 0x101 (low byte 1).
  const Case cases[] = {{0xF4, 5, 0x01}, {0xF5, 1, 0x01}};
  for (const auto& c : cases) {
    const Bytes frame = frame_bytes(empty_payload(), c.node, 6);
    // Only the flag byte tells the two apart: both send 01 in the low position, and flag 5 marks
    // it as a zero.
    EXPECT_EQ(frame[8], c.marker);
    EXPECT_EQ(frame[10], c.low);
    EXPECT_TRUE(parse_command(frame).has_value());
  }
}

TEST(ProtocolFrame, PayloadSizeLimit) {
  // 11 header bytes plus 4085 payload bytes give exactly 4096.
  Bytes payload(4085, 0x05);
  auto fits = Data::from_slice(payload)->to_v1_protocol(1, 0x100);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), 4096u);

  payload.push_back(0x05);
  auto too_big = Data::from_slice(payload)->to_v1_protocol(1, 0x100);
  EXPECT_EQ(too_big.error(), Error::buffer_full());

  // Data itself holds at most 4096 bytes.
  EXPECT_EQ(Data::from_slice(Bytes(4097, 1)).error(), Error::from_slice());
  EXPECT_TRUE(Data::from_slice(Bytes(4096, 1)).has_value());
}

TEST(ProtocolFrame, ParseFailures) {
  const Bytes good = frame_bytes(empty_payload(), 3, 0x100);
  // The first 11 bytes are the header through the checksum; no_end adds payload bytes but no 00.
  Bytes header_only(good.begin(), good.begin() + 11);
  Bytes no_end = header_only;
  no_end.insert(no_end.end(), {0x05, 0x06});
  struct Case {
    const char* name;
    Bytes input;
    ParseError error;
  };
  const Case cases[] = {
      {"empty", {}, ParseError::MissingAll},
      {"no start byte", {0x00, 0x02, 0x03}, ParseError::MissingAll},
      {"start byte alone", {0x01}, ParseError::MissingId},
      {"start and one byte", {0x01, 0x03}, ParseError::MissingCommand},
      {"start and four bytes", {0x01, 0x03, 0x05, 0x01, 0x01}, ParseError::MissingMessageId},
      {"start and nine bytes", Bytes(good.begin(), good.begin() + 10), ParseError::MissingAll},
      {"header only", header_only, ParseError::MissingEndMarker},
      {"header and bytes without end", no_end, ParseError::MissingEndMarker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_command(c.input).error(), Error::parsing(c.error));
  }
}

TEST(ProtocolFrame, ChecksumCoversNodeCommandAndPayloadButNotMessageId) {
  auto payload = kx_protocol::encoding::encode_payload(std::uint8_t{0x22});
  ASSERT_TRUE(payload.has_value());
  const Bytes good = frame_bytes(*payload, 3, 0x100);
  ASSERT_TRUE(parse_command(good).has_value());
  struct Case {
    std::size_t position;
    std::uint8_t value;
    bool parses;
  };
  // Position 12 is the payload byte 0x22 after its COBS code 02; bytes 5 to 7 of the message id
  // may change without failing the checksum.
  const Case cases[] = {
      {1, 4, false},     // node id
      {3, 2, false},     // command high byte
      {4, 9, false},     // command low byte
      {12, 0x23, false}, // payload byte
      {5, 1, true},      // message id marker
      {6, 9, true},      // message id bytes
      {7, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    Bytes changed = good;
    changed[c.position] = c.value;
    auto parsed = parse_command(changed);
    if (c.parses) {
      EXPECT_TRUE(parsed.has_value());
    } else {
      EXPECT_EQ(parsed.error(), Error::parsing(ParseError::BadChecksum));
    }
  }
  Bytes with_id = good;
  // Flag 1 says neither byte is zero, so 12 34 reads as 0x1234.
  with_id[5] = 1;
  with_id[6] = 0x12;
  with_id[7] = 0x34;
  EXPECT_EQ(parse_command(with_id)->markers.message_id, 0x1234);
}

TEST(ProtocolFrame, StartByteIsTheFirstOneAndRangesAreInInputPositions) {
  const Bytes frame = frame_bytes(empty_payload(), 3, 0x100);
  // Three bytes before the frame shift the payload range from 11..13 to 14..16, and the parsed
  // buffer keeps every input byte.
  Bytes input = {0x00, 0x07, 0x09};
  input.insert(input.end(), frame.begin(), frame.end());
  input.insert(input.end(), {0x44, 0x55});  // trailing bytes stay in the buffer
  auto parsed = parse_command(input);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->markers.payload_marker.first, 14u);
  EXPECT_EQ(parsed->markers.payload_marker.second, 16u);
  EXPECT_EQ(parsed->buffer.size(), input.size());

  // A 0x01 inside garbage is taken as the start byte, and that frame is then bad.
  Bytes garbage_start = {0x09, 0x01, 0x08};
  garbage_start.insert(garbage_start.end(), frame.begin(), frame.end());
  EXPECT_FALSE(parse_command(garbage_start).has_value());

  Bytes big = frame;
  // 5000 bytes are more than Data holds, so parsing fails with the from-slice error.
  big.resize(5000, 0x00);
  EXPECT_EQ(parse_command(big).error(), Error::from_slice());
}

TEST(ProtocolFrame, DebugForms) {
  EXPECT_EQ(kx_protocol::data::to_debug_string(empty_payload()), "Data([1, 0])");
  auto parsed = parse_command(frame_bytes(empty_payload(), 3, 0x100));
  EXPECT_EQ(kx_protocol::protocol::v1::to_debug_string(*parsed),
            "CommandV1 { markers: Markers { device_id: 3, command: 256, message_id: 0, "
            "payload_marker: Marker(11, 13) }, buffer: Data([1, 3, 5, 1, 1, 7, 1, 1, 3, 1, 12, 1, 0]) }");
  using kx_protocol::encoding::ErrorKind;
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {Error::buffer_full(), "BufferFull"},
      {Error::from_slice(), "FromSliceError"},
      {Error::invalid_command(7), "InvalidCommand(7)"},
      {Error::parsing(ParseError::BadChecksum), "Parsing(BadChecksum)"},
      {Error::encoding(ErrorKind::BadCobs), "Encoding(BadCobs)"},
      {Error::push_error(), "PushError"},
      {Error::unknown_command(), "UnknownCommand"},
      {Error::out_of_bounds(), "OutOfBounds"},
  };
  for (const auto& c : cases) EXPECT_EQ(kx_protocol::error::to_string(c.error), c.text);
}

TEST(ProtocolFrame, EncodingKindNumbersAreFixed) {
  using kx_protocol::encoding::ErrorKind;
  // The numbers are pinned, so reordering either enum fails here.
  EXPECT_EQ(static_cast<int>(ErrorKind::BufferFull), 2);
  EXPECT_EQ(static_cast<int>(ErrorKind::UnexpectedEnd), 4);
  EXPECT_EQ(static_cast<int>(ErrorKind::BadOption), 9);
  EXPECT_EQ(static_cast<int>(ErrorKind::BadCobs), 11);
  EXPECT_EQ(static_cast<int>(ParseError::MissingId), 1);
  EXPECT_EQ(static_cast<int>(ParseError::BadChecksum), 6);
}

TEST(ProtocolFrame, DecodesRecordFromParsedFrame) {
  auto frame = kx_protocol::encoding::encode_frame(std::uint16_t{300}, 9, 0x102);
  ASSERT_TRUE(frame.has_value());
  auto parsed = parse_command(frame->bytes());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(kx_protocol::encoding::decode_payload<std::uint16_t>(*parsed), 300);

  CommandV1 bad_range = *parsed;
  // An end past the buffer is refused as out of bounds.
  bad_range.markers.payload_marker.second = 9999;
  EXPECT_EQ(kx_protocol::encoding::decode_payload<std::uint16_t>(bad_range).error(),
            Error::out_of_bounds());

  // The status request frame decodes as the record with no fields.
  auto request = parse_command(frame_bytes(empty_payload(), 255, 6));
  EXPECT_TRUE(kx_protocol::encoding::decode_payload<kx_protocol::encoding::Empty>(*request));
}

}  // namespace
}  // namespace protocol_frame_test
