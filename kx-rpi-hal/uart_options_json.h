/*
 * Registers each UART option type with the kx_json layer. The two enums are read and written as
 * their lowercase entry names. Duration, both line configs and the open options are records of
 * named fields. The line config is an externally tagged variant. Duration has its own codec, which
 * normalises nanoseconds after reading, and UartMode's codec hands its variant member straight to
 * the variant's codec, so the mode has no wrapper object of its own.
 */
#pragma once
// JSON form of the UART open options, the "settings" value of a serial instrument's entry in
// the settings file. Declared once for the JSON record layer, so the options read and write by
// its rules wherever they are nested.

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-rpi-hal/uart_options.h"

namespace rpi_hal {

// Produces an ordered_json, which keeps keys in the order they were inserted.
nlohmann::ordered_json to_json(const UartOpenOptions& options);
// Reads by the same record rules that to_json writes with.
kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::ordered_json& value);
// The same for a value kept without key order, as the settings file's tables are.
kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::json& value);

}  // namespace rpi_hal

template <>
struct kx_json::Enum<rpi_hal::Parity> {
    using P = rpi_hal::Parity;
    static constexpr std::string_view name = "Parity";
    // With the name form each value stands as its entry's string, so Parity::Even is "even".
    static constexpr EnumForm form = EnumForm::name;
    // The array's size must match the entries given; all five Parity values have one, and each
    // string is distinct.
    static constexpr std::array<EnumEntry<P>, 5> entries{
        {{P::None, "none"}, {P::Even, "even"}, {P::Odd, "odd"}, {P::Mark, "mark"}, {P::Space, "space"}}};
};

template <>
struct kx_json::Enum<rpi_hal::Rs232Mode> {
    using M = rpi_hal::Rs232Mode;
    static constexpr std::string_view name = "Rs232Mode";
    static constexpr EnumForm form = EnumForm::name;
    // Both Rs232Mode values are listed, so every value written has a name to read back.
    static constexpr std::array<EnumEntry<M>, 2> entries{{{M::Fast, "fast"}, {M::Slow, "slow"}}};
};

template <>
struct kx_json::Record<rpi_hal::Duration> {
    using D = rpi_hal::Duration;
    static constexpr std::string_view name = "Duration";
    static constexpr auto fields = std::tuple{field("secs", &D::secs), field("nanos", &D::nanos)};
};
KX_JSON_COMPILED_ONCE(rpi_hal::Duration);

// Whole seconds hidden in the nanoseconds are carried over, unless that overflows the seconds.
template <>
struct kx_json::Codec<rpi_hal::Duration> {
    static constexpr std::uint32_t nanos_per_sec = 1'000'000'000;

    template <class S>
    static Status read(S& source, rpi_hal::Duration& out) {
        rpi_hal::Duration given;
        // The plain record is read first, and any error from that read is returned unchanged.
        if (auto ok = read_record(source, given); !ok) return ok;
        // A uint32 holds at most about 4.29 billion nanoseconds, so the carry is 0 to 4; for
        // example secs 2 and nanos 3'500'000'000 give carry 3.
        const std::uint64_t carry = given.nanos / nanos_per_sec;
        // Checked before adding so the sum cannot wrap: secs at the maximum minus one with carry 2
        // fails, while carry 0 always passes.
        if (given.secs > std::numeric_limits<std::uint64_t>::max() - carry)
            return std::unexpected(source.positioned(custom_error("overflow deserializing Duration")));
        // Continuing the example, the result is secs 5 and nanos 500'000'000; `out` is assigned
        // only here, so on any failure the caller's value is left as it was.
        out = rpi_hal::Duration{given.secs + carry, given.nanos % nanos_per_sec};
        return {};
    }
    // Writing does no normalising: a Duration is written as held, even with nanos of a second or
    // more.
    template <class W>
    static void write(W& sink, const rpi_hal::Duration& value) { write_record(sink, value); }
};

template <>
struct kx_json::Record<rpi_hal::Rs232Config> {
    static constexpr std::string_view name = "Rs232Config";
    static constexpr auto fields = std::tuple{field("mode", &rpi_hal::Rs232Config::mode)};
};
KX_JSON_COMPILED_ONCE(rpi_hal::Rs232Config);

template <>
struct kx_json::Record<rpi_hal::Rs485Config> {
    using C = rpi_hal::Rs485Config;
    static constexpr std::string_view name = "Rs485Config";
    static constexpr auto fields =
        std::tuple{field("termination_enabled", &C::termination_enabled), field("after_transmit_delay", &C::after_transmit_delay)};
};
KX_JSON_COMPILED_ONCE(rpi_hal::Rs485Config);

template <>
struct kx_json::Variant<std::variant<rpi_hal::Rs232Config, rpi_hal::Rs485Config>> {
    static constexpr std::string_view name = "UartMode";
    // The alternative's index picks the key, so the order of `names` must follow the variant's
    // alternatives: Rs232Config under "Rs232", Rs485Config under "Rs485".
    static constexpr Tagging tagging = Tagging::external;
    static constexpr std::array<std::string_view, 2> names{"Rs232", "Rs485"};
};
KX_JSON_COMPILED_ONCE(std::variant<rpi_hal::Rs232Config, rpi_hal::Rs485Config>);

// The mode is its line configuration: {"Rs232": {...}} or {"Rs485": {...}}.
template <>
struct kx_json::Codec<rpi_hal::UartMode> {
    using Config = decltype(rpi_hal::UartMode::config);
    // Reads straight into the config member, so the variant's object is the whole JSON of the
    // mode.
    template <class S>
    static Status read(S& source, rpi_hal::UartMode& out) { return Codec<Config>::read(source, out.config); }
    template <class W>
    static void write(W& sink, const rpi_hal::UartMode& value) { Codec<Config>::write(sink, value.config); }
};

template <>
struct kx_json::Record<rpi_hal::UartOpenOptions> {
    using O = rpi_hal::UartOpenOptions;
    static constexpr std::string_view name = "UartOpenOptions";
    // The keys are listed with parity before data_bits, an order that differs from the struct's
    // members; this tuple, not the struct, sets the JSON keys.
    static constexpr auto fields = std::tuple{
        field("baud", &O::baud),         field("parity", &O::parity), field("data_bits", &O::data_bits),
        field("stop_bits", &O::stop_bits), field("mode", &O::mode),
    };
};
KX_JSON_COMPILED_ONCE(rpi_hal::UartOpenOptions);
