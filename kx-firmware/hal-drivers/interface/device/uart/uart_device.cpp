/*
 * Builds a driver from its type text and exposes whichever driver the variant holds through the
 * base reference the peripheral layer works with. The lookup is exact, so unknown text fails
 * before any driver is constructed.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/uart_device.h"

namespace hal_drivers::interface::device::uart {

std::expected<UartDevice, Error> UartDevice::try_from(std::string_view type_text) {
  const auto type = types::type_from_text(type_text);
  if (!type) return std::unexpected(Error::uart_device(UartDeviceError::invalid_type(std::string(type_text))));
  switch (*type) {
    case types::Type::Ohaus: return UartDevice(ohaus::Device{});
    case types::Type::Wk6: return UartDevice(wk6::Device{});
    case types::Type::SciPres: return UartDevice(scipres::Device{});
  }
  // Reached only if the enum holds a value outside its three named cases.
  return std::unexpected(Error::uart_device(UartDeviceError::invalid_type(std::string(type_text))));
}

std::string UartDevice::debug_text() const {
  const auto& held = as_device();
  return std::string(types::debug_name(held.as_type())) + "(" + held.debug_text() + ")";
}

device::UartDevice& UartDevice::as_mut_device() {
  // Every alternative derives from device::UartDevice, so one generic lambda returns the held
  // driver as a base reference.
  return std::visit([](auto& driver) -> device::UartDevice& { return driver; }, driver_);
}

const device::UartDevice& UartDevice::as_device() const {
  return std::visit([](const auto& driver) -> const device::UartDevice& { return driver; }, driver_);
}

std::expected<std::unique_ptr<device::ErasedUartDevice>, Error> make_driver(std::string_view type_text) {
  auto device = UartDevice::try_from(type_text);
  if (!device) return std::unexpected(device.error());
  return std::make_unique<UartDevice>(std::move(*device));
}

}  // namespace hal_drivers::interface::device::uart
