#pragma once
// Every port of the hub board, each knowing its own index.

#include <array>

#include "kx-rpi-hal/periph_index.h"
#include "kx-rpi-hal/periphs/mio_periph.h"
#include "kx-rpi-hal/periphs/uart_periph.h"

namespace rpi_hal {

struct UartPeriphs {
    std::array<periphs::uart::Periph, uart_port_count> ports;

    periphs::uart::Periph& port(UartIndex uart) { return ports[slot(uart)]; }
    // Selects RS-232 or RS-485 on one port's transceiver; only uart2 and uart3 have RS-485.
    static std::expected<void, error::Error> modify_mcp23017(Pal& pal, UartIndex uart, const UartMode& mode);
};

struct Peripherals {
    std::array<periphs::mio::Periph, mio_port_count> mio;
    UartPeriphs uart;

    static Peripherals make();
    periphs::mio::Periph& mio_port(MioIndex index) { return mio[slot(index)]; }
    periphs::uart::Periph& uart_port(UartIndex index) { return uart.port(index); }
};

}  // namespace rpi_hal
