/*
 * Validates and decodes UTF-8 taken from instrument lines, and parses the numbers instruments
 * write. utf8_prefix_length does the full check that is_utf8 builds on. utf8_length and
 * first_code_point read only the lead byte's pattern and take the rest on trust.
 */
#include "kx-firmware/hal-drivers/text/text.h"

#include <charconv>

namespace hal_drivers::text {

bool is_utf8(std::span<const std::uint8_t> bytes) noexcept { return utf8_prefix_length(bytes) == bytes.size(); }

std::size_t utf8_prefix_length(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence, so the
      // prefix ends just before it.
      return i;
    }
    // A sequence cut off by the end of the data also ends the prefix, so a read split inside a
    // character reports only the bytes before that character.
    if (bytes.size() - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so it is refused
    // as overlong; E2 82 AC gives 0x20AC and passes.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return i;
}

std::size_t utf8_length(std::uint8_t lead) noexcept {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

char32_t first_code_point(std::string_view text) noexcept {
  if (text.empty()) return U'\0';
  const auto lead = static_cast<std::uint8_t>(text[0]);
  // Clamping to the text size keeps a truncated sequence from reading past the end; for example,
  // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  const std::size_t length = std::min(utf8_length(lead), text.size());
  if (length == 1) return lead;
  constexpr std::uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = lead & kLeadMask[length];
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<std::uint8_t>(text[k]) & 0x3F);
  return code;
}

std::optional<float> parse_f32(std::string_view text) noexcept {
  // from_chars accepts no leading '+', so one is stripped here; "+-5" is then refused rather than
  // read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  float value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Leftover characters, as in "1.5g", or a value beyond float range make the result empty.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace hal_drivers::text
