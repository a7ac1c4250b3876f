#pragma once
// Consistent Overhead Byte Stuffing of a record as it is written, then put into a Data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

// The record's bytes are gathered plain, one byte after the room for the first block's code, and
// stuffed in place by finish(): each 0x00 becomes the code of the block it ends, so nothing moves
// unless a run of 254 non-zero bytes needs a block of its own. Writing is cheap (a bounds check
// per value, not three checks per byte), and a failed write only marks the writer: every write
// after it does nothing, and push() and finish() report the first failure.
class CobsWriter {
 public:
  // Starts after what `out` already holds (nothing, or room for a frame's header).
  explicit CobsWriter(data::Data& out) noexcept
      : out_(out),
        room_(data::Data::capacity - out.size()),
        // COBS adds at least a code and the end marker: more plain bytes than this cannot fit.
        end_(buffer_ + 1 + (room_ >= 2 ? room_ - 2 : 0)) {}
  CobsWriter(const CobsWriter&) = delete;
  CobsWriter& operator=(const CobsWriter&) = delete;

  Status push(std::uint8_t byte) noexcept {
    put(byte);
    return status();
  }

  // Stuffs what was written, appends the 0x00 end marker and hands the bytes to `out`.
  // BufferFull when the stuffed bytes do not fit after what `out` held.
  Status finish();

  // ---- for the encoder: writes that report nothing; status() tells whether all of them fitted ----
  void put(std::uint8_t byte) noexcept {
    if (at_ == end_) [[unlikely]] return fail(ErrorKind::BufferFull);
    *at_++ = byte;
  }
  void put_bytes(const std::uint8_t* bytes, std::size_t count) noexcept {
    if (count > static_cast<std::size_t>(end_ - at_)) [[unlikely]] {
      at_ = end_;
      return fail(ErrorKind::BufferFull);
    }
    if (count != 0) std::memcpy(at_, bytes, count);
    at_ += count;
  }
  [[gnu::always_inline]] void put_varint(std::uint64_t value) noexcept {
    if (end_ - at_ < 10) [[unlikely]] return put_varint_slowly(value);
    at_ = put_varint_unchecked(at_, value);
  }
  // Writes `value` at `at`, which has room for 10 bytes; returns the end of what it wrote. The
  // pointer stays in a register: a byte stored through the member could be the member itself.
  static std::uint8_t* put_varint_unchecked(std::uint8_t* at, std::uint64_t value) noexcept {
    while (value >= 0x80) {
      *at++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(value);
    return at;
  }
  // For writers of several values at once: where the next byte goes and how many fit from there.
  std::uint8_t* cursor() noexcept { return at_; }
  std::size_t room_left() const noexcept { return static_cast<std::size_t>(end_ - at_); }
  void advance_to(std::uint8_t* at) noexcept { at_ = at; }
  // Keeps the first failure.
  void fail(ErrorKind kind) noexcept {
    if (ok_) {
      ok_ = false;
      error_ = kind;
    }
  }
  Status status() const noexcept {
    if (!ok_) [[unlikely]] return std::unexpected(error_);
    return {};
  }

 private:
  void put_varint_slowly(std::uint64_t value) noexcept {
    while (value >= 0x80) {
      put(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    put(static_cast<std::uint8_t>(value));
  }
  Status finish_with_long_runs(std::uint8_t* code_at);

  data::Data& out_;
  std::size_t room_;                           // stuffed bytes that fit after what out_ held
  // Left uninitialised: only what was written is read. Eight bytes more than a Data holds, for a
  // word written after the last byte while stuffing.
  std::uint8_t buffer_[data::Data::capacity + 8];
  std::uint8_t* at_ = buffer_ + 1;             // plain bytes start after the first code
  std::uint8_t* const end_;
  bool ok_ = true;
  ErrorKind error_ = ErrorKind::BufferFull;
};

// Undoes COBS over `in` up to its first 0x00 (or its end), writing to `out`
// (which may be `in` itself: the output never overtakes the input). Returns the
// decoded length, or BadCobs when a block reaches past the end marker.
std::expected<std::size_t, ErrorKind> cobs_decode(std::span<const std::uint8_t> in,
                                                  std::uint8_t* out) noexcept;

// cobs_decode into `out`, which must not overlap `in`: the same results, in fewer steps per byte.
std::expected<std::size_t, ErrorKind> cobs_decode_apart(std::span<const std::uint8_t> in,
                                                        std::uint8_t* out) noexcept;

}  // namespace kx_protocol::encoding
