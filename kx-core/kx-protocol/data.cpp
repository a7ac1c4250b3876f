/*
 * Implements the parts of Data that allocate or frame. grow moves the held bytes to a heap block
 * and keeps its pointer in the inline bytes, and append reaches the heap through it. A v1 frame is
 * built by reserving the 11 header bytes, appending the payload, and only then filling the header,
 * because the checksum sums the payload.
 */
#include "kx-core/kx-protocol/data.h"

#include "kx-core/kx-protocol/protocol/zero_free.h"

namespace kx_protocol::data {

bool Data::grow(std::size_t needed) {
  if (needed > capacity) return false;
  // Doubling keeps a byte-by-byte writer linear; the first step on the heap is a size most
  // longer frames fit.
  const std::size_t room = std::min(capacity, std::max({needed, std::size_t{room_} * 2, std::size_t{256}}));
  // For example, the first overflow of the 68 inline bytes asks for 69, and max(69, 136, 256) is
  // 256; the next, at 257, gives 512. The cap of 4096 keeps room within room_'s 16 bits.
  auto* bytes = new std::uint8_t[room];
  if (len_ != 0) std::memcpy(bytes, data(), len_);
  // The copy comes first because release sets room_ back to inline, after which data() no longer
  // finds the old bytes. room_ is set last, so on_heap turns true only once the pointer is stored.
  release();
  std::memcpy(inline_, &bytes, sizeof bytes);
  room_ = static_cast<std::uint16_t>(room);
  return true;
}

std::expected<Data, error::Error> Data::from_slice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > capacity) return std::unexpected(error::Error::from_slice());
  Data out;
  out.append(bytes.data(), bytes.size());
  return out;
}

Data Data::with_v1_header_room() {
  Data out;
  std::memset(out.inline_, 0, v1_header_size);
  out.len_ = v1_header_size;
  return out;
}

std::expected<Data, error::Error> Data::with_v1_header(std::uint8_t node_id, std::uint16_t command) && {
  // A buffer shorter than the 11 header bytes fails, while exactly 11 (an empty payload) is
  // framed.
  if (len_ <= 10) return std::unexpected(error::Error::out_of_bounds());
  std::uint8_t* const bytes = data();
  const auto command_field = protocol::v1::zero_free_encode(command);
  const auto zero_field = protocol::v1::zero_free_encode(0);
  // The header is laid out as start byte 0x01, the node id, the command field at 2, the zero field
  // at 5, and the checksum field at 8.
  bytes[0] = 0x01;
  bytes[1] = node_id;
  std::copy(command_field.begin(), command_field.end(), bytes + 2);
  std::copy(zero_field.begin(), zero_field.end(), bytes + 5);
  // The checksum as protocol::v1::checksum takes it, from what is known of the header: the start
  // byte, the id (a 0 there ends the sum) and the zero-free command field, then the payload.
  std::uint32_t sum = 0x01;
  if (node_id != 0) {
    sum += node_id + command_field[0] + command_field[1] + command_field[2];
    protocol::v1::add_until_zero(bytes + v1_header_size, len_ - v1_header_size, sum);
  }
  // Only the low 16 bits of the sum are kept. With node id 0 the sum is 0x01 alone.
  const auto checksum_field = protocol::v1::zero_free_encode(static_cast<std::uint16_t>(sum));
  std::copy(checksum_field.begin(), checksum_field.end(), bytes + 8);
  return std::move(*this);
}

std::expected<Data, error::Error> Data::to_v1_protocol(std::uint8_t node_id,
                                                       std::uint16_t command) && {
  return static_cast<const Data&>(*this).to_v1_protocol(node_id, command);
}

std::expected<Data, error::Error> Data::to_v1_protocol(std::uint8_t node_id,
                                                       std::uint16_t command) const& {
  // The largest payload that can be framed is 4085 bytes, since 4085 + 11 = 4096.
  if (len_ + v1_header_size > capacity) return std::unexpected(error::Error::buffer_full());
  Data framed = with_v1_header_room();
  framed.append(data(), len_);
  return std::move(framed).with_v1_header(node_id, command);
}

std::string to_debug_string(const Data& data) {
  std::string out = "Data([";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(data[i]);
  }
  out += "])";
  return out;
}

}  // namespace kx_protocol::data
