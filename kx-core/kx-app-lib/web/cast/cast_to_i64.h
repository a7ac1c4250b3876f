#pragma once
// An id that the front-end sends either as a JSON number or as text.

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kx_app_lib::web::cast {

// A text holding a decimal integer (one optional leading sign, nothing else), or a JSON integer,
// that fits a signed 64-bit integer; nothing for every other value.
std::optional<std::int64_t> cast_to_i64(const nlohmann::json& value);

}  // namespace kx_app_lib::web::cast
