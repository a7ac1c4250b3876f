/*
 * Checks the record encoding beneath the command layer: COBS stuffing against known examples, the
 * exact bytes of each scalar and container, round trips at the extremes of each type, the error
 * kind for each malformed input, text limits, and the device announcement record carried through a
 * full frame. encode_payload returns COBS-stuffed bytes, so plain_bytes undoes the stuffing to
 * compare the bytes before it, and from_plain decodes such bytes back with decode_record_bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kx-core/kx-protocol/encoding/debug.h"
#include "kx-core/kx-protocol/encoding/empty.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"

namespace protocol_encoding_test {
namespace {

namespace enc = kx_protocol::encoding;
using enc::ErrorKind;
using kx_protocol::error::Error;
using Bytes = std::vector<std::uint8_t>;

// Encodes, checks the COBS-free wire bytes (by decoding the COBS), and returns them.
template <class T>
Bytes plain_bytes(const T& value) {
  // The payload is COBS-stuffed, and un-stuffing never lengthens data, so the payload size is
  // enough room for the decoded bytes.
  auto payload = enc::encode_payload(value);
  EXPECT_TRUE(payload.has_value());
  // On failure the EXPECT above has already failed the test; the empty result only lets the caller
  // go on.
  if (!payload) return {};
  Bytes plain(payload->size());
  auto len = enc::cobs_decode(payload->bytes(), plain.data());
  EXPECT_TRUE(len.has_value());
  plain.resize(*len);
  return plain;
}

template <class T>
std::expected<T, Error> from_plain(const Bytes& plain) {
  return enc::decode_record_bytes<T>(plain);
}

TEST(ProtocolEncoding, CobsExamples) {
  struct Case {
    const char* name;
    Bytes record;
    Bytes cobs;
  };
  // Values 1 to 200 repeat, so none is zero.
  Bytes b254(254);
  for (std::size_t i = 0; i < b254.size(); ++i) b254[i] = static_cast<std::uint8_t>(1 + i % 200);
  // 254 non-zero bytes fill one block whose code is 0xFF; the record then ends in a fresh empty
  // block 01 before the 00 delimiter.
  Bytes cobs254 = {0xFF};
  cobs254.insert(cobs254.end(), b254.begin(), b254.end());
  cobs254.insert(cobs254.end(), {0x01, 0x00});
  Bytes b255 = b254;
  b255.push_back(7);
  // One more byte starts a second block: code 02 for the single 7.
  Bytes cobs255 = {0xFF};
  cobs255.insert(cobs255.end(), b254.begin(), b254.end());
  cobs255.insert(cobs255.end(), {0x02, 0x07, 0x00});
  const Case cases[] = {
      {"empty", {}, {0x01, 0x00}},
      {"zero inside", {0x11, 0x00, 0x22}, {0x02, 0x11, 0x02, 0x22, 0x00}},
      {"single zero", {0x00}, {0x01, 0x01, 0x00}},
      {"trailing zero", {0x05, 0x00}, {0x02, 0x05, 0x01, 0x00}},
      {"254 non-zero", b254, cobs254},
      {"255 non-zero", b255, cobs255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed array of bytes is written as its elements alone.
    kx_protocol::data::Data out;
    enc::CobsWriter writer(out);
    // push feeds the writer one byte at a time rather than a whole block.
    for (auto b : c.record) ASSERT_TRUE(writer.push(b));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(Bytes(out.bytes().begin(), out.bytes().end()), c.cobs);
    Bytes back(c.cobs.size());
    auto len = enc::cobs_decode(c.cobs, back.data());
    ASSERT_TRUE(len.has_value());
    back.resize(*len);
    EXPECT_EQ(back, c.record);
  }
}

TEST(ProtocolEncoding, CobsDecodeRejectsBlocksPastTheEnd) {
  // Code 3 promises two bytes but meets the delimiter after one; code 5 promises four with one
  // left; code 0xFF promises 254 with one left.
  const Bytes cases[] = {{0x03, 0x11, 0x00}, {0x05, 0x11}, {0xFF, 0x01}};
  for (const auto& c : cases) {
    Bytes out(c.size());
    EXPECT_EQ(enc::cobs_decode(c, out.data()).error(), ErrorKind::BadCobs);
  }
  // The same failure surfaces through decode_payload as an encoding error.
  EXPECT_EQ(enc::decode_payload<std::uint8_t>(Bytes{0x03, 0x11, 0x00}).error(),
            Error::encoding(ErrorKind::BadCobs));
}

TEST(ProtocolEncoding, PayloadOverflowIsBufferFull) {
  std::vector<std::uint8_t> big(4094, 7);  // count (2 bytes) + 4094 + COBS overhead > 4096
  EXPECT_EQ(enc::encode_payload(big).error(), Error::encoding(ErrorKind::BufferFull));
  std::vector<std::uint8_t> fits(4000, 7);
  EXPECT_TRUE(enc::encode_payload(fits).has_value());
}

TEST(ProtocolEncoding, ScalarsAreByteExact) {
  // Unsigned integers are base-128 varints, low group first: 300 is 0x2C with the continuation bit
  // (AC), then 300 >> 7 = 2.
  EXPECT_EQ(plain_bytes(std::uint16_t{300}), (Bytes{0xAC, 0x02}));
  EXPECT_EQ(plain_bytes(std::uint32_t{0}), (Bytes{0x00}));
  EXPECT_EQ(plain_bytes(std::optional<std::uint8_t>{}), (Bytes{0x00}));
  EXPECT_EQ(plain_bytes(std::optional<std::uint8_t>{7}), (Bytes{0x01, 0x07}));
  EXPECT_EQ(plain_bytes(std::uint16_t{0xFFFF}), (Bytes{0xFF, 0xFF, 0x03}));
  EXPECT_EQ(plain_bytes(std::uint32_t{0xFFFFFFFF}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  // 32-bit and 16-bit signed values are zigzagged (-1 to 1, 1 to 2, -32768 to 65535 = FF FF 03),
  // but the 8-bit -1 goes out as the raw byte 0xFF.
  EXPECT_EQ(plain_bytes(std::int32_t{-1}), (Bytes{0x01}));
  EXPECT_EQ(plain_bytes(std::int32_t{1}), (Bytes{0x02}));
  EXPECT_EQ(plain_bytes(std::int16_t{-32768}), (Bytes{0xFF, 0xFF, 0x03}));
  EXPECT_EQ(plain_bytes(std::int8_t{-1}), (Bytes{0xFF}));
  // Floats and doubles are their IEEE bits, least significant byte first.
  EXPECT_EQ(plain_bytes(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(plain_bytes(1.0), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(plain_bytes(true), (Bytes{0x01}));
  // Strings and vectors lead with a varint count, the fixed array has none, the variant writes its
  // index (1 for bool) before the value, and Empty writes nothing.
  EXPECT_EQ(plain_bytes(std::string("ab")), (Bytes{0x02, 'a', 'b'}));
  EXPECT_EQ(plain_bytes(std::vector<std::uint16_t>{1, 300}), (Bytes{0x02, 0x01, 0xAC, 0x02}));
  EXPECT_EQ(plain_bytes(std::array<std::uint8_t, 2>{4, 5}), (Bytes{0x04, 0x05}));
  EXPECT_EQ(plain_bytes(std::variant<std::uint8_t, bool>{true}), (Bytes{0x01, 0x01}));
  EXPECT_EQ(plain_bytes(enc::Empty{}), Bytes{});
}

TEST(ProtocolEncoding, RoundTripsExtremes) {
  auto round = [](const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    // Encoding then decoding must give back an equal value.
    auto back = from_plain<T>(plain_bytes(value));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
  };
  round(std::uint64_t{0xFFFFFFFFFFFFFFFF});
  round(std::int64_t{INT64_MIN});
  round(std::int64_t{INT64_MAX});
  round(std::int32_t{INT32_MIN});
  round(std::int16_t{-300});
  round(-2.5f);
  round(std::optional<double>{-0.125});
  round(std::vector<std::optional<std::int32_t>>{std::nullopt, -70000, 3});
  round(enc::Text32::from("héllo").value());
  round(std::variant<std::uint8_t, std::optional<float>>{std::optional<float>{2.0f}});
}

TEST(ProtocolEncoding, DecodeFailures) {
  struct Case {
    const char* name;
    std::function<std::expected<void, Error>(const Bytes&)> decode;
    Bytes plain;
    ErrorKind kind;
  };
  // The type_identity tag carries T into a decoder whose result is reduced to success or the
  // error, so cases of different types share one table.
  auto as = [](auto tag) {
    using T = typename decltype(tag)::type;
    return [](const Bytes& b) -> std::expected<void, Error> {
      auto r = from_plain<T>(b);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  };
  // A 16-bit varint's third byte may carry only 2 bits (at most 3), a 32-bit value's fifth at most
  // 15, and the tenth byte of a 64-bit value or length at most 1; the count cases expect
  // UnexpectedEnd when the bytes run out, as with a count of 0xFFFFFFFF and one byte, or two
  // doubles with only eight bytes.
  const Case cases[] = {
      {"u16 third byte above 3", as(std::type_identity<std::uint16_t>{}), {0xFF, 0xFF, 0x04}, ErrorKind::BadVarint},
      {"u16 cut", as(std::type_identity<std::uint16_t>{}), {0xFF}, ErrorKind::UnexpectedEnd},
      {"u32 fifth byte above 15", as(std::type_identity<std::uint32_t>{}), {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, ErrorKind::BadVarint},
      {"u64 tenth byte above 1", as(std::type_identity<std::uint64_t>{}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, ErrorKind::BadVarint},
      {"length tenth byte above 1", as(std::type_identity<std::string>{}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, ErrorKind::BadVarint},
      {"bool 2", as(std::type_identity<bool>{}), {0x02}, ErrorKind::BadBool},
      {"option tag 2", as(std::type_identity<std::optional<std::uint8_t>>{}), {0x02, 0x01}, ErrorKind::BadOption},
      {"empty option", as(std::type_identity<std::optional<std::uint8_t>>{}), {}, ErrorKind::UnexpectedEnd},
      {"float cut", as(std::type_identity<float>{}), {0x00, 0x00, 0x80}, ErrorKind::UnexpectedEnd},
      {"text not utf-8", as(std::type_identity<std::string>{}), {0x02, 0xC3, 0x28}, ErrorKind::BadUtf8},
      {"text cut", as(std::type_identity<std::string>{}), {0x05, 'a'}, ErrorKind::UnexpectedEnd},
      {"text over capacity", as(std::type_identity<enc::FixedText<2>>{}), {0x03, 'a', 'b', 'c'}, ErrorKind::RecordCheck},
      {"variant index", as(std::type_identity<std::variant<std::uint8_t, bool>>{}), {0x02, 0x00}, ErrorKind::BadVariant},
      {"huge count", as(std::type_identity<std::vector<std::uint8_t>>{}), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}, ErrorKind::UnexpectedEnd},
      {"huge count of floats", as(std::type_identity<std::vector<double>>{}), {0x02, 0, 0, 0, 0, 0, 0, 0, 0}, ErrorKind::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.plain).error(), Error::encoding(c.kind));
  }
}

TEST(ProtocolEncoding, LeftoverBytesAreIgnored) {
  // Decoding stops after the one byte the type needs.
  EXPECT_EQ(from_plain<std::uint8_t>(Bytes{0x05, 0x06, 0x07}), 5);
}

TEST(ProtocolEncoding, TextCapacityOnConstruction) {
  // 32 bytes is the limit; 0xC3 alone is a lead byte with no continuation byte.
  EXPECT_EQ(enc::Text32::from(std::string(33, 'x')).error(), ErrorKind::RecordCheck);
  EXPECT_TRUE(enc::Text32::from(std::string(32, 'x')).has_value());
  EXPECT_EQ(enc::Text32::from("\xC3").error(), ErrorKind::BadUtf8);
}

TEST(ProtocolEncoding, AnnouncementWithAndWithoutRequestedId) {
  using kx_protocol::protocol::v1::EdsPayload;
  // random_id as a varint gives F8 AC D1 91 01 and 100 fits in the single byte 0x64; the absent
  // requested id is the 0 tag between them.
  EdsPayload without{"PP6", 0x12345678, std::nullopt, 100};
  EXPECT_EQ(plain_bytes(without), (Bytes{0x03, 'P', 'P', '6', 0xF8, 0xAC, 0xD1, 0x91, 0x01, 0x00, 0x64}));
  EdsPayload with = without;
  with.requested_id = 9;
  const Bytes wire = plain_bytes(with);
  EXPECT_EQ(wire, (Bytes{0x03, 'P', 'P', '6', 0xF8, 0xAC, 0xD1, 0x91, 0x01, 0x01, 0x09, 0x64}));
  EXPECT_EQ(from_plain<EdsPayload>(wire), with);
  // Written back as the acknowledgement: the same record in a frame with id 0.
  auto frame = enc::encode_frame(with, 12, 0);
  ASSERT_TRUE(frame.has_value());
  // The record is read back from the parsed frame's payload range by decode_payload.
  auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->markers.command, 0);
  EXPECT_EQ(enc::decode_payload<EdsPayload>(*parsed), with);
  EXPECT_EQ(enc::debug_string(with),
            "EdsPayload { model_code: \"PP6\", random_id: 305419896, requested_id: Some(9), interval_ms: 100 }");
}

}  // namespace
}  // namespace protocol_encoding_test
