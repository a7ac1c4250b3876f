#include "kx-core/kx-protocol/data.h"

#include "kx-core/kx-protocol/protocol/zero_free.h"

namespace kx_protocol::data {

namespace {
constexpr std::size_t kHeaderSize = 11;
}

std::expected<Data, error::Error> Data::from_slice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > capacity) return std::unexpected(error::Error::from_slice());
  Data out;
  out.len_ = bytes.size();
  if (!bytes.empty()) std::memcpy(out.bytes_.data(), bytes.data(), bytes.size());
  return out;
}

std::expected<Data, error::Error> Data::to_v1_protocol(std::uint8_t node_id,
                                                       std::uint16_t command) && {
  if (len_ + kHeaderSize > capacity) return std::unexpected(error::Error::buffer_full());
  std::memmove(bytes_.data() + kHeaderSize, bytes_.data(), len_);
  len_ += kHeaderSize;
  const auto command_field = protocol::v1::zero_free_encode(command);
  const auto zero_field = protocol::v1::zero_free_encode(0);
  bytes_[0] = 0x01;
  bytes_[1] = node_id;
  std::copy(command_field.begin(), command_field.end(), bytes_.begin() + 2);
  std::copy(zero_field.begin(), zero_field.end(), bytes_.begin() + 5);
  std::copy(zero_field.begin(), zero_field.end(), bytes_.begin() + 8);
  if (len_ <= 10) return std::unexpected(error::Error::out_of_bounds());
  const auto checksum_field = protocol::v1::zero_free_encode(protocol::v1::checksum(bytes()));
  std::copy(checksum_field.begin(), checksum_field.end(), bytes_.begin() + 8);
  return std::move(*this);
}

std::expected<Data, error::Error> Data::to_v1_protocol(std::uint8_t node_id,
                                                       std::uint16_t command) const& {
  return Data(*this).to_v1_protocol(node_id, command);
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
