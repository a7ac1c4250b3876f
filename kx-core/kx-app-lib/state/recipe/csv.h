#pragma once
// The CSV answer to a recipe's input: every cell stays the text it was (no numbers, booleans or
// null), so a recipe gets back exactly what the user's file held.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx_app_lib::state::recipe::csv {

// Comma-separated, the first record is the header; fields may be quoted with double quotes (a
// doubled one inside stands for one); records end at LF, CR or CRLF and empty lines are skipped;
// fields are not trimmed; every record must have as many fields as the header, and every field
// must be UTF-8. The rows in order, each an array of JSON strings, header first; the first
// unreadable record gives the error text and nothing else.
std::expected<std::vector<nlohmann::json>, std::string> parse_csv_bytes_to_json(std::string_view bytes);

}  // namespace kx_app_lib::state::recipe::csv
