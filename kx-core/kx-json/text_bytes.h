#pragma once
// Classes of the bytes of JSON text, shared by the text reader and the text writer.

#include <array>
#include <cstdint>

#include "kx-core/kx-json/source.h"

namespace kx_json {

namespace text_bytes {

// What a byte can be in JSON text, one table lookup per byte.
inline constexpr std::uint8_t space = 1;  // ' ', '\n', '\t', '\r'
// Stands for itself in a string, read or written: not '"', '\\', below 0x20 or above 0x7F.
inline constexpr std::uint8_t plain = 2;
inline constexpr std::uint8_t digit = 4;
// Bits 5 to 7: the Peek kind of a value starting with this byte, plus one (0: no value starts so).
inline constexpr int kind_shift = 5;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) {
    if (c != '"' && c != '\\') table[c] |= plain;
  }
  for (int c : {' ', '\n', '\t', '\r'}) table[c] |= space;
  auto starts = [&](int c, Peek kind) { table[c] |= static_cast<std::uint8_t>((static_cast<int>(kind) + 1) << kind_shift); };
  starts('n', Peek::null);
  starts('t', Peek::boolean);
  starts('f', Peek::boolean);
  starts('"', Peek::string);
  starts('[', Peek::array);
  starts('{', Peek::object);
  starts('-', Peek::number);
  for (int c = '0'; c <= '9'; ++c) {
    table[c] |= digit;
    starts(c, Peek::number);
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> classes = make_classes();

inline std::uint8_t of(char c) { return classes[static_cast<unsigned char>(c)]; }

}  // namespace text_bytes

}  // namespace kx_json
