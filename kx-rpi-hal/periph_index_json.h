#pragma once
// A port is written in JSON as its name, as the keys of the settings file's peripheral table are.

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-rpi-hal/periph_index.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(PeriphIndex port);
kx_json::Result<PeriphIndex> periph_index_from_json(const nlohmann::ordered_json& value);

// Every port name, in the order the reader's errors list them ("expected one of `mio0`, ...").
inline constexpr std::array<std::string_view, mio_port_count + uart_port_count> periph_names{
    "mio0", "mio1", "mio2", "uart2", "uart3", "uart4", "uart5"};

}  // namespace rpi_hal

// Only the name as a text: a port is a key of the settings file's table, never an object.
template <>
struct kx_json::Codec<rpi_hal::PeriphIndex> {
    template <class S>
    static Status read(S& source, rpi_hal::PeriphIndex& out) {
        auto text = read_string(source, "enum PeriphIndex");
        if (!text) return std::unexpected(text.error());
        auto port = rpi_hal::periph_index_from(*text);
        if (!port) return std::unexpected(source.positioned(unknown_variant(*text, rpi_hal::periph_names)));
        out = *port;
        return {};
    }
    template <class W>
    static void write(W& sink, rpi_hal::PeriphIndex value) { sink.string(rpi_hal::name(value)); }
};
