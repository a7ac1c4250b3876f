/*
 * Builds the create message for a serial instrument from its entry: its id, name, driver type
 * text, line settings, port and the driver's own config JSON.
 */
#include "kx-rpi-hal/interface/device/uart_device_entry.h"

#include <string>

namespace rpi_hal::interface::device {

std::expected<CreateDeviceMessage, error::Error> UartDeviceEntry::to_create_message() const {
    auto index = to_uart_peripheral();
    // A port that does not convert to a serial index fails the whole message, so no record without
    // a port is made.
    if (!index) return std::unexpected(index.error());
    return CreateDeviceMessage{
        .device_id = object.device_id,
        .name = std::string(object.name.view()),
        .config =
            UartConfig{
                .type = std::string(hal_uart::types::type_text(driver().as_type())),
                .settings = settings,
                .periph = *index,
                .config = driver().to_config_json(),
            },
    };
}

}  // namespace rpi_hal::interface::device
