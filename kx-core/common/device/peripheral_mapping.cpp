/*
 * Chooses a DeviceMapping from the creation message of a device on the hub's own ports: any
 * non-UART config maps to the mixed-signal pump, and a UART config maps by its serial driver.
 */
#include "kx-core/common/device/peripheral_mapping.h"

#include <variant>

#include "kx-rpi-hal/create_device_message.h"

namespace common::device {

common::error::Result<DeviceMapping> mapping_from_peripheral(const rpi_hal::CreateDeviceMessage& message) {
  const auto* uart = std::get_if<rpi_hal::UartConfig>(&message.config);
  if (uart == nullptr) return DeviceMapping{kinds::Type::PeristalticPump, 1, 1};
  const auto driver = rpi_hal::uart_type_from(*uart);
  // A driver that cannot be resolved returns the peripheral layer's error, wrapped as RpiPal.
  if (!driver) return std::unexpected(common::error::Error{common::error::RpiPal{driver.error()}});
  using Driver = hal_drivers::interface::device::uart::types::Type;
  switch (*driver) {
    case Driver::Ohaus: return DeviceMapping{kinds::Type::Balance, 1, 0};
    case Driver::Wk6: return DeviceMapping{kinds::Type::PeristalticPump, 6, 0};
    case Driver::SciPres: return DeviceMapping{kinds::Type::PressureTransducer, 3, 0};
  }
  // Reached only for a driver value outside the three listed cases.
  return std::unexpected(common::error::Error{common::error::Custom{"unknown serial driver"}});
}

}  // namespace common::device
