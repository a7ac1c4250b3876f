/*
 * Maps port indices to and from their names through fixed tables indexed by the enum's value.
 * Parsing tries each table in turn and fails with an invalid-periph error naming the text when
 * nothing matches.
 */
#include "kx-rpi-hal/periph_index.h"

#include <array>

namespace rpi_hal {

namespace {
constexpr std::array<std::string_view, uart_port_count> uart_names{"uart2", "uart3", "uart4", "uart5"};
constexpr std::array<std::string_view, uart_port_count> uart_debug_names{"Two", "Three", "Four", "Five"};
constexpr std::array<std::string_view, mio_port_count> mio_names{"mio0", "mio1", "mio2"};
}  // namespace

// at() checks the slot, so an enum value past the table throws std::out_of_range.
std::string_view name(UartIndex uart) { return uart_names.at(slot(uart)); }
std::string_view name(MioIndex mio) { return mio_names.at(slot(mio)); }
std::string_view debug_name(UartIndex uart) { return uart_debug_names.at(slot(uart)); }

// Unlike the typed overloads, a PeriphIndex can carry any index, so each kind's range is checked;
// {Uart, 7} names itself "unknown".
std::string_view name(PeriphIndex port) {
    if (port.kind == PeriphKind::Uart && port.index < uart_port_count) return uart_names[port.index];
    if (port.kind == PeriphKind::Mio && port.index < mio_port_count) return mio_names[port.index];
    return "unknown";
}

// The match is exact and case-sensitive, and the table position becomes the index, so "mio2" gives
// MioIndex::Two.
std::expected<MioIndex, error::Error> mio_index_from(std::string_view text) {
    for (std::size_t i = 0; i < mio_names.size(); ++i)
        if (mio_names[i] == text) return static_cast<MioIndex>(i);
    return std::unexpected(error::invalid_periph(std::string(text)));
}

std::expected<UartIndex, error::Error> uart_index_from(std::string_view text) {
    for (std::size_t i = 0; i < uart_names.size(); ++i)
        if (uart_names[i] == text) return static_cast<UartIndex>(i);
    return std::unexpected(error::invalid_periph(std::string(text)));
}

std::expected<PeriphIndex, error::Error> periph_index_from(std::string_view text) {
    // The two name sets share no entry, so trying mio names first does not change the result.
    if (auto mio = mio_index_from(text)) return PeriphIndex::from(*mio);
    if (auto uart = uart_index_from(text)) return PeriphIndex::from(*uart);
    return std::unexpected(error::invalid_periph(std::string(text)));
}

// Rejects a port of the other kind and an index past the count alike; asking for {Mio, 1} as a
// UART reports "mio1".
std::expected<UartIndex, error::Error> uart_index_from(PeriphIndex port) {
    if (port.kind == PeriphKind::Uart && port.index < uart_port_count) return static_cast<UartIndex>(port.index);
    return std::unexpected(error::invalid_periph(std::string(name(port))));
}

std::expected<MioIndex, error::Error> mio_index_from(PeriphIndex port) {
    if (port.kind == PeriphKind::Mio && port.index < mio_port_count) return static_cast<MioIndex>(port.index);
    return std::unexpected(error::invalid_periph(std::string(name(port))));
}

}  // namespace rpi_hal
