#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace common::types {

// A text of at most Capacity bytes held inside the record that owns it (no allocation). A text
// that does not fit is never stored in part: cutting it could split a UTF-8 sequence and would
// silently change a name the user chose.
template <std::size_t Capacity>
class FixedText {
  static_assert(Capacity <= 255, "the length is kept in one byte");

 public:
  static constexpr std::size_t capacity = Capacity;

  constexpr FixedText() = default;

  // nullopt when the text is longer than the capacity.
  static constexpr std::optional<FixedText> from(std::string_view text) {
    FixedText result;
    if (!result.assign(text)) return std::nullopt;
    return result;
  }

  // Replaces the text; a text that does not fit leaves it empty and answers false.
  constexpr bool assign(std::string_view text) {
    clear();
    if (text.size() > Capacity) return false;
    std::copy(text.begin(), text.end(), bytes_.begin());
    size_ = static_cast<std::uint8_t>(text.size());
    return true;
  }

  constexpr void clear() {
    bytes_.fill('\0');
    size_ = 0;
  }

  constexpr std::string_view view() const { return {bytes_.data(), size_}; }
  std::string str() const { return std::string{view()}; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

  friend constexpr bool operator==(const FixedText& a, const FixedText& b) { return a.view() == b.view(); }
  friend constexpr auto operator<=>(const FixedText& a, const FixedText& b) { return a.view() <=> b.view(); }
  friend constexpr bool operator==(const FixedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, Capacity> bytes_{};
  std::uint8_t size_ = 0;
};

}  // namespace common::types

template <std::size_t Capacity>
struct fmt::formatter<common::types::FixedText<Capacity>> : fmt::formatter<std::string_view> {
  auto format(const common::types::FixedText<Capacity>& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(text.view(), ctx);
  }
};
