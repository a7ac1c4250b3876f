/*
 * Builds the board's port set, with each port's index matching its array slot, and checks
 * transceiver modes per port.
 */
#include "kx-rpi-hal/peripherals.h"

#include <fmt/format.h>

namespace rpi_hal {

Peripherals Peripherals::make() {
    Peripherals periphs;
    for (std::size_t i = 0; i < mio_port_count; ++i) periphs.mio[i].index = static_cast<MioIndex>(i);
    for (std::size_t i = 0; i < uart_port_count; ++i) periphs.uart.ports[i].index = static_cast<UartIndex>(i);
    return periphs;
}

std::expected<void, error::Error> UartPeriphs::modify_mcp23017(Pal&, UartIndex uart, const UartMode& mode) {
    // RS-485 on uart4 or uart5 fails with "Four is not RS485 capable." or the like; every other
    // case succeeds.
    const bool rs485_capable = uart == UartIndex::Two || uart == UartIndex::Three;
    if (mode.is_rs485() && !rs485_capable)
        return std::unexpected(error::custom(fmt::format("{} is not RS485 capable.", debug_name(uart))));
    return {};
}

}  // namespace rpi_hal
