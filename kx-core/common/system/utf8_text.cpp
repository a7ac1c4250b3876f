/*
 * Validates UTF-8, or repairs it, by walking the bytes with one shared decoder that gives the
 * length of a well-formed sequence at a position, or 0. is_valid_utf8 stops at the first 0, while
 * to_utf8_lossy replaces that single byte and resumes right after it.
 */
#include "kx-core/common/system/utf8_text.h"

#include <cstdint>

namespace common::system {

namespace {

// Length of the valid sequence at `i`, or 0.
std::size_t valid_sequence(std::string_view bytes, std::size_t i) {
  const auto c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The lead byte's high bits choose the length and its low bits start the code; a lone
  // continuation byte, or a byte from 0xF8 up, gives 0.
  if ((c & 0xE0) == 0xC0) { length = 2; code = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { length = 3; code = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { length = 4; code = c & 0x07; }
  else return 0;
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // For example, the bytes 0xC0 0x80 decode to code 0 with length 2, which is below 0x80, so the
  // sequence is overlong and refused.
  const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = valid_sequence(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = valid_sequence(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing by one byte means a cut-off sequence gives one replacement for each of its
      // bytes, since its continuation bytes also start no sequence.
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace common::system
