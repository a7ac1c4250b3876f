#pragma once
// The byte buffer that holds one encoded payload or one whole v1 frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>

#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::data {

// At most `capacity` bytes, the protocol's limit on a frame. Most frames are short, so they are held
// inline; a longer one moves to the heap, sized to what it holds rather than to the limit. That
// keeps a frame small to hold and to pass around (the event bus holds thousands of them) while
// a long frame costs only its own bytes. Only the first size() bytes are meaningful.
class Data {
 public:
  static constexpr std::size_t capacity = 4096;
  // Bytes held without allocating: together with the length and the room this makes the whole
  // buffer 72 bytes.
  static constexpr std::size_t inline_capacity = 68;

  Data() noexcept {}
  Data(const Data& other) { append(other.data(), other.len_); }
  Data(Data&& other) noexcept { take(other); }
  Data& operator=(const Data& other) {
    if (this != &other) {
      len_ = 0;
      append(other.data(), other.len_);
    }
    return *this;
  }
  Data& operator=(Data&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~Data() { release(); }

  // A copy of `bytes`; more than `capacity` bytes fails with FromSliceError.
  static std::expected<Data, error::Error> from_slice(std::span<const std::uint8_t> bytes);

  // Wraps the encoded payload held here into a v1 frame for `node_id` and
  // `command`: BufferFull when the 11-byte header does not fit.
  std::expected<Data, error::Error> to_v1_protocol(std::uint8_t node_id,
                                                   std::uint16_t command) &&;
  std::expected<Data, error::Error> to_v1_protocol(std::uint8_t node_id,
                                                   std::uint16_t command) const&;

  // An encoder that knows it is writing a frame starts from with_v1_header_room, appends the
  // payload, and then fills the header in with with_v1_header: the payload never moves.
  static constexpr std::size_t v1_header_size = 11;
  static Data with_v1_header_room();
  std::expected<Data, error::Error> with_v1_header(std::uint8_t node_id, std::uint16_t command) &&;

  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  bool full() const noexcept { return len_ == capacity; }
  const std::uint8_t* data() const noexcept { return on_heap() ? heap() : inline_; }
  std::uint8_t* data() noexcept { return on_heap() ? heap() : inline_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data(), len_}; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data()[i]; }

  // Appends one byte; false (and nothing changes) when the buffer is full.
  bool push_back(std::uint8_t byte) {
    if (len_ == room_) [[unlikely]] {
      if (!grow(len_ + std::size_t{1})) return false;
    }
    data()[len_++] = byte;
    return true;
  }
  // Appends `count` bytes; false (and nothing changes) when they do not fit.
  bool append(const std::uint8_t* bytes, std::size_t count) {
    if (count > std::size_t{room_} - len_) {
      if (!grow(len_ + count)) return false;
    }
    if (count != 0) std::memcpy(data() + len_, bytes, count);
    len_ = static_cast<std::uint16_t>(len_ + count);
    return true;
  }
  // Makes room for `bytes` in all, so that appending up to them allocates nothing more; false
  // beyond `capacity`.
  bool reserve(std::size_t bytes) { return bytes <= room_ || grow(bytes); }
  void clear() noexcept { len_ = 0; }

  friend bool operator==(const Data& a, const Data& b) noexcept {
    return std::ranges::equal(a.bytes(), b.bytes());
  }

 private:
  bool on_heap() const noexcept { return room_ > inline_capacity; }
  // On the heap, the first bytes of inline_ hold the pointer to the bytes.
  std::uint8_t* heap() const noexcept {
    std::uint8_t* p;
    std::memcpy(&p, inline_, sizeof p);
    return p;
  }
  bool grow(std::size_t needed);
  void take(Data& other) noexcept {
    // The whole inline room, held bytes or not: a copy of known size is a few moves, not a call.
    std::memcpy(inline_, other.inline_, inline_capacity);
    len_ = other.len_;
    room_ = other.room_;
    other.len_ = 0;
    other.room_ = inline_capacity;
  }
  void release() noexcept {
    if (on_heap()) delete[] heap();
    room_ = inline_capacity;
  }

  // Zeroed when made (a few stores, as cheap as the move that copies it whole), so that no copy or
  // heap check ever reads an unset byte; only [0, len_) is meaningful.
  alignas(std::uint8_t*) std::uint8_t inline_[inline_capacity]{};
  std::uint16_t len_ = 0;
  std::uint16_t room_ = inline_capacity;
};

static_assert(sizeof(Data) == 72);

// "Data([1, 0])"
std::string to_debug_string(const Data& data);

}  // namespace kx_protocol::data
