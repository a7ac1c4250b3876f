#pragma once
// The fixed-capacity byte buffer that holds one encoded payload or one whole v1 frame.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>

#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::data {

// Bytes live inline; nothing is allocated. Only the first size() bytes are
// meaningful, and copies move only those.
class Data {
 public:
  static constexpr std::size_t capacity = 4096;

  Data() noexcept {}
  Data(const Data& other) noexcept : len_(other.len_) {
    std::memcpy(bytes_.data(), other.bytes_.data(), len_);
  }
  Data& operator=(const Data& other) noexcept {
    if (this != &other) {
      len_ = other.len_;
      std::memcpy(bytes_.data(), other.bytes_.data(), len_);
    }
    return *this;
  }

  // A copy of `bytes`; more than `capacity` bytes fails with FromSliceError.
  static std::expected<Data, error::Error> from_slice(std::span<const std::uint8_t> bytes);

  // Wraps the encoded payload held here into a v1 frame for `node_id` and
  // `command`: BufferFull when the 11-byte header does not fit.
  std::expected<Data, error::Error> to_v1_protocol(std::uint8_t node_id,
                                                   std::uint16_t command) &&;
  std::expected<Data, error::Error> to_v1_protocol(std::uint8_t node_id,
                                                   std::uint16_t command) const&;

  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  bool full() const noexcept { return len_ == capacity; }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), len_}; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }

  // Appends one byte; false (and nothing changes) when the buffer is full.
  bool push_back(std::uint8_t byte) noexcept {
    if (len_ == capacity) return false;
    bytes_[len_++] = byte;
    return true;
  }
  void clear() noexcept { len_ = 0; }

  friend bool operator==(const Data& a, const Data& b) noexcept {
    return std::ranges::equal(a.bytes(), b.bytes());
  }

 private:
  std::array<std::uint8_t, capacity> bytes_;  // left uninitialised: only [0, len_) is read
  std::size_t len_ = 0;
};

// "Data([1, 0])"
std::string to_debug_string(const Data& data);

}  // namespace kx_protocol::data
