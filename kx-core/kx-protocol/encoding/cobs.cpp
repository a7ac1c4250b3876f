#include <array>
#include <bit>
#include <cstring>

#include "kx-core/kx-protocol/encoding/cobs_writer.h"

namespace kx_protocol::encoding {

namespace {

// The high bit of exactly each byte of `word` that is 0x00.
constexpr std::uint64_t exact_zero_bytes(std::uint64_t word) noexcept {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((word & low7) + low7) | word | low7);
}

std::uint64_t load_word(const std::uint8_t* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

}  // namespace

namespace {

// Turns each zero of [first, end) into the code of the block it ends, the first code going to
// first[-1], and leaves `code_at` where the last block's code goes; false when a block would hold
// 254 bytes or more (`code_at` is then that block's, unwritten). `Checked`: whether blocks can be
// that long at all.
template <bool Checked>
bool close_blocks(std::uint8_t* first, std::uint8_t* end, std::uint8_t*& code_at) noexcept {
  code_at = first - 1;
  auto close_block_at = [&](std::uint8_t* zero) {
    const auto code = static_cast<std::size_t>(zero - code_at);
    if (Checked && code > 0xFE) [[unlikely]] return false;
    *code_at = static_cast<std::uint8_t>(code);
    code_at = zero;
    return true;
  };
  // Eight bytes at a time: the zeros of a word are found from its bits, without a branch per byte.
  // `end` is followed by room for a word of 0xFF, so the last word needs no loop of its own.
  std::uint8_t* p = first;
  constexpr std::uint64_t no_zeros = ~std::uint64_t{0};
  std::memcpy(end, &no_zeros, sizeof no_zeros);
  for (; p < end; p += 8) {
    for (std::uint64_t zeros = exact_zero_bytes(load_word(p)); zeros != 0; zeros &= zeros - 1) {
      if (!close_block_at(p + std::countr_zero(zeros) / 8)) return false;
    }
  }
  return true;
}

}  // namespace

Status CobsWriter::finish() {
  if (!ok_) return std::unexpected(error_);
  std::uint8_t* const first = buffer_ + 1;
  std::uint8_t* const end = at_;
  // Fewer than 254 plain bytes cannot make a block too long for a code of its own.
  const bool short_record = end - first < 0xFE;
  std::uint8_t* code_at = nullptr;
  if (!(short_record ? close_blocks<false>(first, end, code_at) : close_blocks<true>(first, end, code_at)))
    return finish_with_long_runs(code_at);
  const auto code = static_cast<std::size_t>(end - code_at);
  if (code > 0xFE) [[unlikely]] return finish_with_long_runs(code_at);
  *code_at = static_cast<std::uint8_t>(code);
  *end = 0;  // end_ leaves room for it
  const auto length = static_cast<std::size_t>(end + 1 - buffer_);
  if (length > room_) return std::unexpected(ErrorKind::BufferFull);
  out_.append(buffer_, length);
  return {};
}

// A block of 254 non-zero bytes is closed with code 0xFF and needs a code of its own after it, so
// from the block at `code_at` on, the bytes are stuffed again from a copy.
Status CobsWriter::finish_with_long_runs(std::uint8_t* code_at) {
  std::array<std::uint8_t, data::Data::capacity> plain;
  const auto count = static_cast<std::size_t>(at_ - (code_at + 1));
  std::memcpy(plain.data(), code_at + 1, count);
  std::uint8_t* const limit = buffer_ + room_;
  std::uint8_t* at = code_at + 1;
  std::uint8_t code = 1;
  auto open_block = [&] {
    if (at == limit) return false;
    code_at = at++;
    code = 1;
    return true;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = plain[i];
    if (byte == 0) {
      *code_at = code;
      if (!open_block()) return std::unexpected(ErrorKind::BufferFull);
      continue;
    }
    if (at == limit) return std::unexpected(ErrorKind::BufferFull);
    *at++ = byte;
    if (++code == 0xFF) {
      *code_at = 0xFF;
      if (!open_block()) return std::unexpected(ErrorKind::BufferFull);
    }
  }
  *code_at = code;
  if (at == limit) return std::unexpected(ErrorKind::BufferFull);
  *at++ = 0;
  out_.append(buffer_, static_cast<std::size_t>(at - buffer_));
  return {};
}

std::expected<std::size_t, ErrorKind> cobs_decode(std::span<const std::uint8_t> in,
                                                  std::uint8_t* out) noexcept {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out;
  while (p < end) {
    const std::uint8_t code = *p;
    if (code == 0) break;  // end marker
    ++p;
    const std::size_t count = code - 1u;
    if (count > static_cast<std::size_t>(end - p)) return std::unexpected(ErrorKind::BadCobs);
    // Each byte is read before any write can reach it: the output never overtakes the input.
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t byte = p[k];
      if (byte == 0) return std::unexpected(ErrorKind::BadCobs);
      o[k] = byte;
    }
    p += count;
    o += count;
    // A block shorter than 254 data bytes stood for a zero, unless it was the last one.
    if (code != 0xFF && p < end && *p != 0) *o++ = 0;
  }
  return static_cast<std::size_t>(o - out);
}

namespace {

// The zeros that the codes of `in` before `end` stand for, written into `out`, which holds the
// bytes that follow each code; `Checked`: whether a block of 254 bytes may come.
template <bool Checked>
std::expected<std::size_t, ErrorKind> close_zeros(std::span<const std::uint8_t> in, std::size_t end,
                                                  std::uint8_t* out) noexcept {
  const std::uint8_t* const first = in.data();
  std::size_t at = 0;  // the code of the block being read
  while (at < end) {
    const std::uint8_t code = first[at];
    if (Checked && code == 0xFF) [[unlikely]] return cobs_decode(in, out);
    // A block that reaches past the input's end, or over the end marker, is bad.
    const std::size_t next = at + code;
    if (next > end) return std::unexpected(ErrorKind::BadCobs);
    if (next < end) out[next - 1] = 0;
    at = next;
  }
  return end - 1;
}

}  // namespace

// With no block of 254 bytes, the decoded bytes are the input's after its first code, up to the end
// marker, with each later code turned into the zero it stands for: one copy, then one step per block.
std::expected<std::size_t, ErrorKind> cobs_decode_apart(std::span<const std::uint8_t> in,
                                                        std::uint8_t* out) noexcept {
  const std::uint8_t* const first = in.data();
  const std::size_t size = in.size();
  const void* const marker = size == 0 ? nullptr : std::memchr(first, 0, size);
  const std::size_t end = marker == nullptr ? size : static_cast<std::size_t>(
                                                         static_cast<const std::uint8_t*>(marker) - first);
  if (end == 0) return 0;
  std::memcpy(out, first + 1, end - 1);
  // Before an end marker at 254 or less, a block of 254 bytes would reach past it: bad either way.
  return end < 0xFF ? close_zeros<false>(in, end, out) : close_zeros<true>(in, end, out);
}

}  // namespace kx_protocol::encoding
