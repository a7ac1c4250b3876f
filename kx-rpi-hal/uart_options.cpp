/*
 * Builds both default open options as RS-232 in fast mode with 8 data bits, one stop bit and no
 * parity; only the baud differs.
 */
#include "kx-rpi-hal/uart_options.h"

namespace rpi_hal {

namespace {
UartOpenOptions rs232_fast_8n1(std::uint32_t baud) {
    return UartOpenOptions{
        .baud = baud,
        .mode = UartMode{Rs232Config{Rs232Mode::Fast}},
        .data_bits = 8,
        .stop_bits = 1,
        .parity = Parity::None,
    };
}
}  // namespace

UartOpenOptions default_line_options() { return rs232_fast_8n1(9600); }
// Lines open at 9600 baud, while records carry 115200.
UartOpenOptions default_record_options() { return rs232_fast_8n1(115200); }

}  // namespace rpi_hal
