/*
 * Reads nlohmann JSON values into checked numbers, booleans and record fields, and reports errors
 * that show what was found. Every reader calls describe when a value has the wrong type or range.
 * RecordFields keeps a pointer to the JSON it opened, so that value must outlive it. open checks
 * the record's shape once, and get then finds fields by position or by key.
 */
#include "kx-rpi-hal/json_fields.h"

#include <fmt/format.h>

namespace rpi_hal::json_fields {

kx_json::Unexpected describe(const Json& value) {
    using Kind = kx_json::Unexpected::Kind;
    kx_json::Unexpected found;
    switch (value.type()) {
        case Json::value_t::null:
        // A discarded value reports as null because it holds nothing to show.
        case Json::value_t::discarded: found.kind = Kind::null; break;
        case Json::value_t::boolean:
            found.kind = Kind::boolean;
            found.boolean = value.get<bool>();
            break;
        case Json::value_t::number_unsigned:
            found.kind = Kind::unsigned_integer;
            found.unsigned_integer = value.get<std::uint64_t>();
            break;
        case Json::value_t::number_integer:
            found.kind = Kind::signed_integer;
            found.signed_integer = value.get<std::int64_t>();
            break;
        case Json::value_t::number_float:
            found.kind = Kind::floating;
            found.floating = value.get<double>();
            break;
        case Json::value_t::string:
            found.kind = Kind::string;
            found.string = value.get_ref<const std::string&>();
            break;
        case Json::value_t::array:
        // Binary values report as sequences, as arrays do; the contents of neither go into the
        // error.
        case Json::value_t::binary: found.kind = Kind::sequence; break;
        case Json::value_t::object: found.kind = Kind::map; break;
    }
    return found;
}

kx_json::Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) return std::unexpected(kx_json::invalid_value(describe(value), expected));
        return number;
    }
    // A non-negative number can also be stored as a signed integer, so one is accepted here once
    // it passes the checks against zero and max. For example, -1 fails as an invalid value, not as
    // an invalid type.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max)
            return std::unexpected(kx_json::invalid_value(describe(value), expected));
        return static_cast<std::uint64_t>(number);
    }
    // Floats fail as a type error, even whole ones such as 3.0.
    return std::unexpected(kx_json::invalid_type(describe(value), expected));
}

kx_json::Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(kx_json::invalid_type(describe(value), "a boolean"));
    return value.get<bool>();
}

kx_json::Result<RecordFields> RecordFields::open(const Json& value, std::string_view struct_name, std::size_t count) {
    RecordFields fields;
    fields.value_ = &value;
    // Objects are not checked for missing or extra keys here; get returns nullptr for a missing
    // one.
    if (value.is_object()) return fields;
    if (value.is_array()) {
        // With count 3, a two-element array fails as too short and the error names the struct,
        // while a four-element array fails as too long.
        if (value.size() < count)
            return std::unexpected(kx_json::invalid_length(value.size(), kx_json::struct_with_elements(struct_name, count)));
        if (value.size() > count)
            return std::unexpected(kx_json::invalid_length(value.size(), "fewer elements in array"));
        return fields;
    }
    return std::unexpected(kx_json::invalid_type(describe(value), fmt::format("struct {}", struct_name)));
}

const Json* RecordFields::get(std::size_t position, std::string_view key) const {
    // The array form uses only the position and the object form uses only the key.
    if (value_->is_array()) return position < value_->size() ? &(*value_)[position] : nullptr;
    const auto found = value_->find(std::string(key));
    return found == value_->end() ? nullptr : &*found;
}

}  // namespace rpi_hal::json_fields
