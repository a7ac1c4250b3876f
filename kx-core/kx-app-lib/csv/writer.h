#pragma once
// A CSV writer into memory: fields separated by ",", each record ended by a single line feed, a
// field quoted with '"' only when it holds a comma, a quote or a line break, quotes inside a
// quoted field doubled.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kx_app_lib::csv {

// Appends one field as it must be written.
void append_field(std::string& out, std::string_view field);

// Appends one record: its fields, then a line feed.
void append_record(std::string& out, std::initializer_list<std::string_view> fields);

}  // namespace kx_app_lib::csv
