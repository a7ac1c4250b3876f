#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx_json::utf8 {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t sequence_length(std::string_view text, std::size_t i);
bool is_valid(std::string_view text);
// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string to_lossy(std::string_view text);

}  // namespace kx_json::utf8
