/*
 * Maps the type text of a serial instrument's record to a driver type, or to an invalid-peripheral
 * error that carries the same text.
 */
#include "kx-rpi-hal/create_device_message.h"

namespace rpi_hal {

std::expected<hal_drivers::interface::device::uart::types::Type, error::Error> uart_type_from(const UartConfig& config) {
    if (auto type = hal_drivers::interface::device::uart::types::type_from_text(config.type)) return *type;
    return std::unexpected(error::invalid_periph(config.type));
}

}  // namespace rpi_hal
