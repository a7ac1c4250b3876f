#pragma once

#include <cstddef>
#include <string_view>

namespace kx_json::utf8 {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t sequence_length(std::string_view text, std::size_t i);
bool is_valid(std::string_view text);

}  // namespace kx_json::utf8
