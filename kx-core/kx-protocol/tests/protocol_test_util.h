/*
 * Shared helpers for the protocol wire tests. plain_bytes encodes a record and undoes COBS to get
 * the record's plain bytes. expect_wire checks those bytes against an expected byte string,
 * decodes the bytes back, and also sends the record through a whole frame and parse_command.
 * expect_round_trip checks only encode-then-decode. cat, f32 and f64 build expected byte strings,
 * with floats written least significant byte first.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kx-core/kx-protocol/encoding/payload.h"

namespace kx_protocol_test {

using Bytes = std::vector<std::uint8_t>;

// The record's wire bytes before COBS.
template <class T>
Bytes plain_bytes(const T& value) {
  auto payload = kx_protocol::encoding::encode_payload(value);
  EXPECT_TRUE(payload.has_value());
  if (!payload) return {};
  // COBS decoding never yields more bytes than its encoded input, so a buffer the size of the
  // payload is large enough.
  Bytes plain(payload->size());
  auto len = kx_protocol::encoding::cobs_decode(payload->bytes(), plain.data());
  EXPECT_TRUE(len.has_value());
  // On a decode failure the result is empty, and the EXPECT above has already recorded the
  // failure.
  plain.resize(len.value_or(0));
  return plain;
}

// Checks that `value` is written as `wire` and that `wire` reads back as `value`,
// also through a whole frame.
template <class T>
void expect_wire(const T& value, const Bytes& wire) {
  EXPECT_EQ(plain_bytes(value), wire);
  auto back = kx_protocol::encoding::decode_record_bytes<T>(wire);
  ASSERT_TRUE(back.has_value()) << kx_protocol::error::to_string(back.error());
  EXPECT_TRUE(*back == value);
  auto frame = kx_protocol::encoding::encode_frame(value, 7, 0x100);
  ASSERT_TRUE(frame.has_value());
  // parse_command gives the frame's payload, which is then decoded as T, so the frame header and
  // checksum path is exercised as well.
  auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
  ASSERT_TRUE(parsed.has_value());
  auto from_frame = kx_protocol::encoding::decode_payload<T>(*parsed);
  ASSERT_TRUE(from_frame.has_value());
  EXPECT_TRUE(*from_frame == value);
}

template <class T>
void expect_round_trip(const T& value) {
  auto back = kx_protocol::encoding::decode_record_bytes<T>(plain_bytes(value));
  ASSERT_TRUE(back.has_value()) << kx_protocol::error::to_string(back.error());
  EXPECT_TRUE(*back == value);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes f32(float v) {
  // Each float is split into its IEEE bits, least significant byte first. For example, 1.0f (bits
  // 0x3F800000) gives 00 00 80 3F.
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

inline Bytes f64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

}  // namespace kx_protocol_test
