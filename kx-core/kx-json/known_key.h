#pragma once
// Keys known when compiling (a declared record's fields): the text writer writes their `"key":`
// text as built once, instead of escaping the name for every record it writes.

#include <array>
#include <cstddef>
#include <string_view>

namespace kx_json {

// A key known when compiling (a declared record's field), with its text `"key":` built once.
struct KnownKey {
  std::string_view name;
  std::string_view text;  // empty when the name needs escapes: then it is written as any key
};

// The text `"name":` of a key that needs no escapes, built at compile time.
template <std::size_t N>
struct KeyText {
  std::array<char, N + 3> chars{};
  bool plain = true;

  constexpr explicit KeyText(std::string_view name) {
    chars[0] = '"';
    for (std::size_t i = 0; i < N; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') plain = false;
      chars[i + 1] = name[i];
    }
    chars[N + 1] = '"';
    chars[N + 2] = ':';
  }
  constexpr std::string_view view() const { return plain ? std::string_view(chars.data(), chars.size()) : std::string_view(); }
};

}  // namespace kx_json
