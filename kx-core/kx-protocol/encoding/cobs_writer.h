#pragma once
// Consistent Overhead Byte Stuffing applied while a record is written, then put into a Data.

#include <cstdint>
#include <expected>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

using Status = std::expected<void, ErrorKind>;

class CobsWriter {
 public:
  // Starts the first block after what `out` already holds (nothing, or room for a frame's
  // header). The bytes are gathered here and given to `out` at once by finish().
  explicit CobsWriter(data::Data& out) : out_(out), end_(buffer_ + (data::Data::capacity - out.size())) {
    ok_ = open_block();
  }
  CobsWriter(const CobsWriter&) = delete;
  CobsWriter& operator=(const CobsWriter&) = delete;

  Status push(std::uint8_t byte) noexcept {
    if (!ok_) [[unlikely]] return std::unexpected(ErrorKind::BufferFull);
    if (byte == 0) {
      *code_at_ = code_;
      return checked(open_block());
    }
    if (at_ == end_) [[unlikely]] return checked(false);
    *at_++ = byte;
    if (++code_ == 0xFF) [[unlikely]] {  // 254 data bytes: the block is full
      *code_at_ = 0xFF;
      return checked(open_block());
    }
    return {};
  }

  // Closes the open block, appends the 0x00 end marker and hands the bytes to `out`.
  Status finish() {
    if (!ok_) return std::unexpected(ErrorKind::BufferFull);
    *code_at_ = code_;
    if (at_ == end_) return checked(false);
    *at_++ = 0;
    out_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    return {};
  }

 private:
  bool open_block() noexcept {
    if (at_ == end_) return false;
    code_at_ = at_;
    *at_++ = 0;  // placeholder for the block's code byte
    code_ = 1;
    return true;
  }
  Status checked(bool ok) noexcept {
    ok_ = ok;
    if (!ok) return std::unexpected(ErrorKind::BufferFull);
    return {};
  }

  data::Data& out_;
  std::uint8_t buffer_[data::Data::capacity];  // left uninitialised: only what was written is read
  std::uint8_t* at_ = buffer_;
  std::uint8_t* const end_;
  std::uint8_t* code_at_ = buffer_;
  std::uint8_t code_ = 1;
  bool ok_ = true;
};

// Undoes COBS over `in` up to its first 0x00 (or its end), writing to `out`
// (which may be `in` itself: the output never overtakes the input). Returns the
// decoded length, or BadCobs when a block reaches past the end marker.
std::expected<std::size_t, ErrorKind> cobs_decode(std::span<const std::uint8_t> in,
                                                  std::uint8_t* out) noexcept;

}  // namespace kx_protocol::encoding
