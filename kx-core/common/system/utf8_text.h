#pragma once

#include <string>
#include <string_view>

namespace common::system {

bool is_valid_utf8(std::string_view bytes);
// Each byte that does not start a valid sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace common::system
