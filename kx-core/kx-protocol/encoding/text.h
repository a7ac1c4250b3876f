/*
 * Stores up to N bytes of UTF-8 inline with a length, so a name never allocates; from is the only
 * way to fill it, and it checks the text before copying.
 */
#pragma once
// Fixed-capacity UTF-8 texts, as devices store names and serial numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>

#include "kx-core/kx-protocol/error.h"

namespace kx_protocol::encoding {

bool is_utf8(std::span<const std::uint8_t> bytes) noexcept;

template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t capacity = N;

  constexpr FixedText() noexcept = default;

  // RecordCheck when longer than the capacity, BadUtf8 when not UTF-8.
  static std::expected<FixedText, ErrorKind> from(std::string_view text) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // UTF-8 is checked first, so a 40-byte invalid text for Text32 reports BadUtf8, not
    // RecordCheck.
    if (!is_utf8(bytes)) return std::unexpected(ErrorKind::BadUtf8);
    if (text.size() > N) return std::unexpected(ErrorKind::RecordCheck);
    FixedText out;
    std::memcpy(out.bytes_.data(), text.data(), text.size());
    // len_ never exceeds N because of the size check, and bytes past it stay zero.
    out.len_ = text.size();
    return out;
  }

  std::string_view view() const noexcept { return {bytes_.data(), len_}; }
  std::size_t size() const noexcept { return len_; }

  // Only the first len_ bytes take part, via view.
  friend bool operator==(const FixedText& a, const FixedText& b) noexcept {
    return a.view() == b.view();
  }

 private:
  std::array<char, N> bytes_{};
  std::size_t len_ = 0;
};

using Text32 = FixedText<32>;
using Text16 = FixedText<16>;

}  // namespace kx_protocol::encoding
