#pragma once
// The peripheral layer's own table of devices, keyed by device id. Ordered maps keep every
// pass over the devices in id order, which makes logs and tests repeatable.

#include <cstdint>
#include <map>

#include "kx-rpi-hal/interface/device/mio_device.h"
#include "kx-rpi-hal/interface/device/uart_device_entry.h"

namespace rpi_hal::interface {

struct DeviceList {
    std::map<std::uint8_t, device::UartDeviceEntry> uart;
    std::map<std::uint8_t, device::MioDevice> mio;

    // A device already filed under the id is replaced.
    void add_uart_device(std::uint8_t id, device::UartDeviceEntry entry) { uart.insert_or_assign(id, std::move(entry)); }
    void add_mio_device(std::uint8_t id, device::MioDevice device) { mio.insert_or_assign(id, std::move(device)); }
};

}  // namespace rpi_hal::interface
