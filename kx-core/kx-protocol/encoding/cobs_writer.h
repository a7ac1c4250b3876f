#pragma once
// Consistent Overhead Byte Stuffing applied while a record is written, straight into a Data.

#include <cstdint>
#include <expected>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

using Status = std::expected<void, ErrorKind>;

class CobsWriter {
 public:
  // Starts the first block at the end of `out` (empty, or holding room for a frame's header).
  explicit CobsWriter(data::Data& out) : out_(out) { ok_ = open_block(); }

  Status push(std::uint8_t byte) {
    if (!ok_) return std::unexpected(ErrorKind::BufferFull);
    if (byte == 0) {
      out_[code_pos_] = code_;
      return checked(open_block());
    }
    if (!out_.push_back(byte)) return checked(false);
    if (++code_ == 0xFF) {  // 254 data bytes: the block is full
      out_[code_pos_] = 0xFF;
      return checked(open_block());
    }
    return {};
  }

  // Closes the open block and appends the 0x00 end marker.
  Status finish() {
    if (!ok_) return std::unexpected(ErrorKind::BufferFull);
    out_[code_pos_] = code_;
    return checked(out_.push_back(0));
  }

 private:
  bool open_block() {
    code_pos_ = out_.size();
    code_ = 1;
    return out_.push_back(0);  // placeholder for the block's code byte
  }
  Status checked(bool ok) noexcept {
    ok_ = ok;
    if (!ok) return std::unexpected(ErrorKind::BufferFull);
    return {};
  }

  data::Data& out_;
  std::size_t code_pos_ = 0;
  std::uint8_t code_ = 1;
  bool ok_ = true;
};

// Undoes COBS over `in` up to its first 0x00 (or its end), writing to `out`
// (which may be `in` itself: the output never overtakes the input). Returns the
// decoded length, or BadCobs when a block reaches past the end marker.
std::expected<std::size_t, ErrorKind> cobs_decode(std::span<const std::uint8_t> in,
                                                  std::uint8_t* out) noexcept;

}  // namespace kx_protocol::encoding
