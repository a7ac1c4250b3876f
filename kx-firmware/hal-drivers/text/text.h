#pragma once

// Small text helpers for the instrument line protocols.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hal_drivers::text {

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_utf8(std::span<const std::uint8_t> bytes) noexcept;

// The length of the longest well-formed UTF-8 start of `bytes` (all of them when they are text).
std::size_t utf8_prefix_length(std::span<const std::uint8_t> bytes) noexcept;

// Byte length of the UTF-8 sequence that starts with `lead` (1 for ASCII and for stray bytes).
std::size_t utf8_length(std::uint8_t lead) noexcept;

// The first code point of well-formed UTF-8 `text`; U+0000 when empty.
char32_t first_code_point(std::string_view text) noexcept;

// A decimal number as an instrument writes it: optional sign, digits, optional point and
// exponent; the whole text must be the number.
std::optional<float> parse_f32(std::string_view text) noexcept;

// Space, tab, line feed, form feed and carriage return (not vertical tab).
constexpr bool is_ascii_whitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Received characters up to a line end, bounded: an instrument that never ends its line cannot
// make the buffer grow.
class LineBuffer {
 public:
  static constexpr std::size_t capacity = 256;

  // Appends `text` (well-formed UTF-8); calls `on_line_end()` each time a line feed was appended.
  template <typename OnLineEnd>
  void push(std::string_view text, OnLineEnd&& on_line_end) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = std::min(utf8_length(static_cast<std::uint8_t>(text[i])), text.size() - i);
      const std::string_view character = text.substr(i, length);
      i += length;
      if (discarding_) {
        if (character[0] == '\n') discarding_ = false;
        continue;
      }
      if (length > 1) {
        // A character that does not fit ends the line so far: both are lost.
        if (bytes_.size() + length > capacity) {
          bytes_.clear();
        } else {
          bytes_.append(character);
        }
        continue;
      }
      if (bytes_.size() >= capacity) {
        bytes_.clear();
        continue;
      }
      bytes_.push_back(character[0]);
      if (character[0] == '\n') on_line_end();
    }
  }

  // Gives up the line under way: what it holds is dropped now, and what arrives up to and
  // including its line feed is dropped too, so no piece of it is ever joined to another line.
  void discard_line() noexcept {
    bytes_.clear();
    discarding_ = true;
  }

  std::string_view view() const noexcept { return bytes_; }
  void clear() noexcept { bytes_.clear(); }
  bool empty() const noexcept { return bytes_.empty(); }

 private:
  std::string bytes_;
  bool discarding_ = false;
};

}  // namespace hal_drivers::text
