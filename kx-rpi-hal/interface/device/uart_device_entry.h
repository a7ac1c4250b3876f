#pragma once
// What the peripheral layer keeps for one serial instrument: the driver's object plus the port
// it sits on, the transactions completed for it and its status schedule.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>

#include "kx-firmware/hal-drivers/interface/device/uart_device.h"
#include "kx-rpi-hal/clock.h"
#include "kx-rpi-hal/create_device_message.h"
#include "kx-rpi-hal/error.h"
#include "kx-rpi-hal/periph_index.h"
#include "kx-rpi-hal/uart_options.h"

namespace rpi_hal::interface::device {

namespace hal_uart = hal_drivers::interface::device::uart;

struct UartDeviceEntry {
    hal_uart::UartDeviceObj object;
    PeriphIndex port;
    std::deque<hal_uart::UartTransmitMessage> received;
    std::optional<Instant> last_status;
    // The line options the device was created with, written back when it is persisted.
    std::optional<UartOpenOptions> settings;

    hal_drivers::interface::device::UartDevice& driver() { return object.driver->as_mut_device(); }
    const hal_drivers::interface::device::UartDevice& driver() const { return object.driver->as_device(); }

    std::expected<UartIndex, error::Error> to_uart_peripheral() const { return uart_index_from(port); }
    std::expected<CreateDeviceMessage, error::Error> to_create_message() const;
};

}  // namespace rpi_hal::interface::device
