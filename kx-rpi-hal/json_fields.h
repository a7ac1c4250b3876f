#pragma once
// Small readers shared by the JSON forms of the port settings: numbers that must fit their
// field, optional values where null means absent, and records given as an object or as an
// array of their fields.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/error.h"

namespace rpi_hal::json_fields {

using Json = nlohmann::ordered_json;

kx_json::Unexpected describe(const Json& value);

// An unsigned integer no larger than `max`; `expected` names the type in error texts ("u16").
kx_json::Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view expected);
kx_json::Result<bool> read_bool(const Json& value);

template <class T>
kx_json::Result<std::optional<T>> read_optional_unsigned(const Json* value, std::string_view expected) {
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto number = read_unsigned(*value, std::numeric_limits<T>::max(), expected);
    if (!number) return std::unexpected(number.error());
    return std::optional<T>{static_cast<T>(*number)};
}

// The fields of a record, found by key in an object or by position in an array that must hold
// exactly `count` values. A missing key gives nullptr.
class RecordFields {
public:
    static kx_json::Result<RecordFields> open(const Json& value, std::string_view struct_name, std::size_t count);
    const Json* get(std::size_t position, std::string_view key) const;

private:
    const Json* value_ = nullptr;
};

}  // namespace rpi_hal::json_fields
