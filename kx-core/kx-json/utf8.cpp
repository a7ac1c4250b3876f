/*
 * Checks UTF-8 one sequence at a time: sequence_length decodes the sequence at an index and gives
 * 0 for anything not well-formed, and is_valid and to_lossy both walk the text by the lengths it
 * gives. A 0 stops is_valid, while to_lossy replaces one byte and goes on.
 */
#include "kx-core/kx-json/utf8.h"

#include <cstdint>

namespace kx_json::utf8 {

std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Leads 0xC0 and 0xC1 are left out, because they could only start an overlong two-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong three- and four-byte forms and code points past U+10FFFF: E0 80 80 decodes to
  // 0, which is below 0x800, so it gives 0.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  // UTF-16 surrogates are not characters: ED A0 80 decodes to 0xD800 and is refused.
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}


bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(text, i);
    if (length == 0) {
      // One U+FFFD per byte that starts nothing. For E2 82 41, E2 fails because 41 is no
      // continuation byte, 82 then fails on its own, and the result is FFFD FFFD A.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace kx_json::utf8

namespace kx_json {

bool is_utf8(std::string_view text) { return utf8::is_valid(text); }

}  // namespace kx_json
