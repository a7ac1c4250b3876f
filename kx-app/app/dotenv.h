#pragma once
// The ".env" file: the first one found in the working folder or one of its parents sets each
// variable it defines that the environment does not already have. Any problem is ignored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::dotenv {

// KEY=VALUE lines; "export " before a key, blank lines and "#" comments allowed; a value in single
// quotes is taken as written, in double quotes with \n, \" and \\ escapes, bare up to a " #"
// comment and trimmed. Lines that are none of these are skipped.
std::vector<std::pair<std::string, std::string>> parse(std::string_view text);

// The nearest ".env" from `start` upward.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Finds, reads and applies the file; variables already set keep their value.
void load(const std::filesystem::path& start);

}  // namespace app::dotenv
