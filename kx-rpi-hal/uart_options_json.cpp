#include "kx-rpi-hal/uart_options_json.h"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kx-rpi-hal/json_fields.h"

namespace rpi_hal {

namespace {

using json_fields::Json;
using json_fields::RecordFields;

constexpr std::array<std::string_view, 5> parity_names{"none", "even", "odd", "mark", "space"};
constexpr std::array<std::string_view, 2> rs232_mode_names{"fast", "slow"};
constexpr std::array<std::string_view, 2> uart_mode_names{"Rs232", "Rs485"};
constexpr std::uint64_t nanos_per_sec = 1'000'000'000;

template <std::size_t N>
Json optional_name(const auto& value, const std::array<std::string_view, N>& names) {
    return value ? Json(std::string(names[static_cast<std::size_t>(*value)])) : Json(nullptr);
}

template <class T>
Json optional_number(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A variant given by name, either as a bare text or as an object whose only key is the name
// (for variants without content its value is null). Answers the variant's position and, for
// the object form, its content.
struct NamedVariant {
    std::size_t index = 0;
    const Json* content = nullptr;
};

template <std::size_t N>
kx_json::Result<NamedVariant> read_variant_name(const Json& value, const std::array<std::string_view, N>& names,
                                                std::string_view enum_name) {
    const std::string* text = nullptr;
    const Json* content = nullptr;
    if (value.is_string()) {
        text = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(kx_json::invalid_value(json_fields::describe(value),
                                                          "map with a single key"));
        text = &value.begin().key();
        content = &value.begin().value();
    } else {
        return std::unexpected(kx_json::invalid_type(json_fields::describe(value), fmt::format("enum {}", enum_name)));
    }
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == *text) return NamedVariant{i, content};
    return std::unexpected(kx_json::unknown_variant(*text, names));
}

// Variants without content: a name, or {name: null}.
template <class E, std::size_t N>
kx_json::Result<std::optional<E>> read_unit_variant(const Json* value, const std::array<std::string_view, N>& names,
                                                    std::string_view enum_name) {
    if (value == nullptr || value->is_null()) return std::optional<E>{};
    auto variant = read_variant_name(*value, names, enum_name);
    if (!variant) return std::unexpected(variant.error());
    if (variant->content != nullptr && !variant->content->is_null())
        return std::unexpected(kx_json::invalid_type(json_fields::describe(*variant->content), "unit variant"));
    return std::optional<E>{static_cast<E>(variant->index)};
}

kx_json::Result<std::optional<Duration>> read_duration(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<Duration>{};
    auto fields = RecordFields::open(*value, "Duration", 2);
    if (!fields) return std::unexpected(fields.error());
    const Json* secs_value = fields->get(0, "secs");
    const Json* nanos_value = fields->get(1, "nanos");
    if (secs_value == nullptr) return std::unexpected(kx_json::missing_field("secs"));
    if (nanos_value == nullptr) return std::unexpected(kx_json::missing_field("nanos"));
    auto secs = json_fields::read_unsigned(*secs_value, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!secs) return std::unexpected(secs.error());
    auto nanos = json_fields::read_unsigned(*nanos_value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!nanos) return std::unexpected(nanos.error());
    // Whole seconds hidden in the nanoseconds are carried over, unless that overflows.
    const auto carry = *nanos / nanos_per_sec;
    if (*secs > std::numeric_limits<std::uint64_t>::max() - carry)
        return std::unexpected(kx_json::custom_error("overflow deserializing Duration"));
    return std::optional<Duration>{Duration{*secs + carry, static_cast<std::uint32_t>(*nanos % nanos_per_sec)}};
}

kx_json::Result<Rs232Config> read_rs232(const Json& value) {
    auto fields = RecordFields::open(value, "Rs232Config", 1);
    if (!fields) return std::unexpected(fields.error());
    auto mode = read_unit_variant<Rs232Mode>(fields->get(0, "mode"), rs232_mode_names, "Rs232Mode");
    if (!mode) return std::unexpected(mode.error());
    return Rs232Config{*mode};
}

kx_json::Result<Rs485Config> read_rs485(const Json& value) {
    auto fields = RecordFields::open(value, "Rs485Config", 2);
    if (!fields) return std::unexpected(fields.error());
    Rs485Config config;
    if (const Json* termination = fields->get(0, "termination_enabled"); termination && !termination->is_null()) {
        auto flag = json_fields::read_bool(*termination);
        if (!flag) return std::unexpected(flag.error());
        config.termination_enabled = *flag;
    }
    auto delay = read_duration(fields->get(1, "after_transmit_delay"));
    if (!delay) return std::unexpected(delay.error());
    config.after_transmit_delay = *delay;
    return config;
}

kx_json::Result<std::optional<UartMode>> read_mode(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<UartMode>{};
    auto variant = read_variant_name(*value, uart_mode_names, "UartMode");
    if (!variant) return std::unexpected(variant.error());
    if (variant->content == nullptr) {
        // A bare name carries no configuration record, which both variants need.
        kx_json::Unexpected found;
        found.kind = kx_json::Unexpected::Kind::unit_variant;
        return std::unexpected(
            kx_json::invalid_type(found, variant->index == 0 ? "struct Rs232Config" : "struct Rs485Config"));
    }
    if (variant->index == 0) {
        auto config = read_rs232(*variant->content);
        if (!config) return std::unexpected(config.error());
        return std::optional<UartMode>{UartMode{*config}};
    }
    auto config = read_rs485(*variant->content);
    if (!config) return std::unexpected(config.error());
    return std::optional<UartMode>{UartMode{*config}};
}

Json to_json(const Rs232Config& config) { return Json{{"mode", optional_name(config.mode, rs232_mode_names)}}; }

Json to_json(const Rs485Config& config) {
    Json delay = nullptr;
    if (config.after_transmit_delay)
        delay = Json{{"secs", config.after_transmit_delay->secs}, {"nanos", config.after_transmit_delay->nanos}};
    Json out = Json::object();
    out["termination_enabled"] = optional_number(config.termination_enabled);
    out["after_transmit_delay"] = delay;
    return out;
}

Json to_json(const UartMode& mode) {
    Json out = Json::object();
    if (const auto* rs232 = std::get_if<Rs232Config>(&mode.config))
        out["Rs232"] = to_json(*rs232);
    else
        out["Rs485"] = to_json(std::get<Rs485Config>(mode.config));
    return out;
}

}  // namespace

Json to_json(const UartOpenOptions& options) {
    Json out = Json::object();
    out["baud"] = optional_number(options.baud);
    out["parity"] = optional_name(options.parity, parity_names);
    out["data_bits"] = optional_number(options.data_bits);
    out["stop_bits"] = optional_number(options.stop_bits);
    out["mode"] = options.mode ? to_json(*options.mode) : Json(nullptr);
    return out;
}

kx_json::Result<UartOpenOptions> uart_open_options_from_json(const Json& value) {
    auto fields = RecordFields::open(value, "UartOpenOptions", 5);
    if (!fields) return std::unexpected(fields.error());
    UartOpenOptions options;
    auto baud = json_fields::read_optional_unsigned<std::uint32_t>(fields->get(0, "baud"), "u32");
    if (!baud) return std::unexpected(baud.error());
    options.baud = *baud;
    auto parity = read_unit_variant<Parity>(fields->get(1, "parity"), parity_names, "Parity");
    if (!parity) return std::unexpected(parity.error());
    options.parity = *parity;
    auto data_bits = json_fields::read_optional_unsigned<std::uint8_t>(fields->get(2, "data_bits"), "u8");
    if (!data_bits) return std::unexpected(data_bits.error());
    options.data_bits = *data_bits;
    auto stop_bits = json_fields::read_optional_unsigned<std::uint8_t>(fields->get(3, "stop_bits"), "u8");
    if (!stop_bits) return std::unexpected(stop_bits.error());
    options.stop_bits = *stop_bits;
    auto mode = read_mode(fields->get(4, "mode"));
    if (!mode) return std::unexpected(mode.error());
    options.mode = *mode;
    return options;
}

kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::json& value) { return uart_open_options_from_json(Json(value)); }

}  // namespace rpi_hal
