#pragma once
// Classes of the bytes of JSON text, shared by the text reader and the text writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

constexpr bool all_plain(std::string_view text) {
  for (char c : text) {
    if (!(classes[static_cast<unsigned char>(c)] & plain)) return false;
  }
  return true;
}

// Keys are short, and a call to memcmp per key costs as much as the rest of reading it: equal
// lengths are compared in at most two loads of each side (which may overlap), chosen by a jump on
// the length, never reading past either side.
template <class U>
[[gnu::always_inline]] inline U load(const char* at) {
  U word;
  __builtin_memcpy(&word, at, sizeof word);
  return word;
}

[[gnu::always_inline]] inline bool same(const char* x, const char* y, std::size_t n) {
  auto equal = [&]<class U>(U, std::size_t at) { return load<U>(x + at) == load<U>(y + at); };
  switch (n) {
    case 0: return true;
    case 1: return x[0] == y[0];
    case 2: return equal(std::uint16_t{}, 0);
    case 3: return equal(std::uint16_t{}, 0) && x[2] == y[2];
    case 4: return equal(std::uint32_t{}, 0);
    case 5:
    case 6:
    case 7: return equal(std::uint32_t{}, 0) && equal(std::uint32_t{}, n - 4);
    case 8: return equal(std::uint64_t{}, 0);
    default:
      for (std::size_t i = 0; i + 8 < n; i += 8) {
        if (!equal(std::uint64_t{}, i)) return false;
      }
      return equal(std::uint64_t{}, n - 8);
  }
}

}  // namespace text_bytes

}  // namespace kx_json
