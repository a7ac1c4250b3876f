#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace common::fs {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The last component of `path` as text (invalid UTF-8 replaced); empty when it has none.
std::string file_name_text(const std::filesystem::path& path);

// How many bytes at the end of `bytes` form the start of a UTF-8 sequence that is still
// incomplete (0 to 3): a reader of a growing file leaves them for the next read.
std::size_t incomplete_utf8_tail(std::string_view bytes);

}  // namespace common::fs
