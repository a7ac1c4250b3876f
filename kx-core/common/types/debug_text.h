#pragma once

#include <string>
#include <string_view>

namespace common::types {

// The text in double quotes with quotes, backslashes and control characters escaped, as the
// debug rendering of a text shows it ("a \"b\"\n" for a "b" and a line break).
std::string quoted(std::string_view text);

}  // namespace common::types
