#pragma once
// Records in and out of v1 payloads: encode with COBS on the fly, decode from a parsed frame.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/encoding/codec.h"
#include "kx-core/kx-protocol/error.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace kx_protocol::encoding {

// The record's bytes COBS-stuffed into a new Data, closed by 0x00.
// Encoding(BufferFull) when that needs more than 4096 bytes.
template <class T>
std::expected<data::Data, error::Error> encode_payload(const T& record) {
  data::Data out;
  CobsWriter writer(out);
  auto status = encode_value(writer, record);
  if (status) status = writer.finish();
  if (!status) return std::unexpected(error::Error::encoding(status.error()));
  return out;
}

// encode_payload, then to_v1_protocol; the payload is written after room left for the header, so
// that framing it moves nothing.
template <class T>
std::expected<data::Data, error::Error> encode_frame(const T& record, std::uint8_t node_id,
                                                     std::uint16_t command) {
  data::Data out = data::Data::with_v1_header_room();
  CobsWriter writer(out);
  auto status = encode_value(writer, record);
  if (status) status = writer.finish();
  if (!status) [[unlikely]] {
    // The payload alone tells which limit was crossed (the payload's or the frame's).
    auto payload = encode_payload(record);
    if (!payload) return std::unexpected(payload.error());
    return std::move(*payload).to_v1_protocol(node_id, command);
  }
  return std::move(out).with_v1_header(node_id, command);
}

// Reads a record from already un-stuffed bytes; bytes after the record are ignored.
template <class T>
std::expected<T, error::Error> decode_record_bytes(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  T record{};
  if (auto status = decode_value(reader, record); !status)
    return std::unexpected(error::Error::encoding(status.error()));
  return record;
}

// Reads a record from COBS bytes (decoding stops at the first 0x00). At most
// 4096 bytes are looked at, which is all a Data can hold.
template <class T>
std::expected<T, error::Error> decode_payload(std::span<const std::uint8_t> cobs_bytes) {
  if (cobs_bytes.size() > data::Data::capacity) cobs_bytes = cobs_bytes.first(data::Data::capacity);
  std::array<std::uint8_t, data::Data::capacity> plain;
  auto len = cobs_decode_apart(cobs_bytes, plain.data());
  if (!len) return std::unexpected(error::Error::encoding(len.error()));
  return decode_record_bytes<T>(std::span<const std::uint8_t>(plain.data(), *len));
}

// Reads a record from the payload range of a parsed frame. A range that does not
// lie within the frame's buffer is OutOfBounds.
template <class T>
std::expected<T, error::Error> decode_payload(const protocol::v1::CommandV1& command) {
  const auto& m = command.markers.payload_marker;
  if (m.first > m.second || m.second > command.buffer.size())
    return std::unexpected(error::Error::out_of_bounds());
  return decode_payload<T>(command.payload());
}

// Undoes COBS in place over `bytes` (up to its first 0x00) and reads a record
// from the result, for callers that hold the frame bytes themselves.
template <class T>
std::expected<T, error::Error> decode_payload_in_place(std::span<std::uint8_t> bytes) {
  auto len = cobs_decode(bytes, bytes.data());
  if (!len) return std::unexpected(error::Error::encoding(len.error()));
  return decode_record_bytes<T>(bytes.first(*len));
}

}  // namespace kx_protocol::encoding
