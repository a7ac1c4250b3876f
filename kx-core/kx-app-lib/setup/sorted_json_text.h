#pragma once
// Compact JSON text with the members of every object in ascending key order (byte order, as an
// nlohmann::json object keeps them). The devices of the user-setup answer have always been
// written in that order; reordering the text the device writers produce keeps those bytes without
// building a tree of every device per request.

#include <string>
#include <string_view>

namespace kx_app_lib::setup {

// `text` is one compact JSON value as kx_json::TextSink writes it (no white space). Objects keep
// one member per key: a repeated key keeps its last value, as such an object does.
std::string with_sorted_keys(std::string_view text);

}  // namespace kx_app_lib::setup
