#pragma once

// The driver a serial device gets from its type text, held by value and reached through the
// type-erased access the peripheral layer keeps.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kx-firmware/hal-drivers/interface/device/uart/ohaus.h"
#include "kx-firmware/hal-drivers/interface/device/uart/scipres.h"
#include "kx-firmware/hal-drivers/interface/device/uart/wk6.h"
#include "kx-firmware/hal-drivers/interface/device/uart_device.h"

namespace hal_drivers::interface::device::uart {

class UartDevice final : public device::ErasedUartDevice {
 public:
  using Driver = std::variant<ohaus::Device, wk6::Device, scipres::Device>;

  explicit UartDevice(Driver driver) : driver_(std::move(driver)) {}

  // "ohaus", "wk6" or "scipres" (exact) give that driver in its initial state; any other text
  // fails with InvalidType carrying it.
  static std::expected<UartDevice, Error> try_from(std::string_view type_text);

  // "Ohaus(...)", "Wk6(...)", "SciPres(...)" around the driver's own debug text.
  std::string debug_text() const override;
  device::UartDevice& as_mut_device() override;
  const device::UartDevice& as_device() const override;

  const Driver& driver() const { return driver_; }

 private:
  Driver driver_;
};

// try_from, owned behind the type-erased access.
std::expected<std::unique_ptr<device::ErasedUartDevice>, Error> make_driver(std::string_view type_text);

}  // namespace hal_drivers::interface::device::uart
