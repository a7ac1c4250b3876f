/*
 * Default behaviour for serial device drivers that do not override it: no start-up, polling or
 * emergency-stop messages, stored configuration ignored and an empty JSON object to store. Also
 * holds the helper that fits a device name.
 */
#include "kx-firmware/hal-drivers/interface/device/uart_device.h"

#include <nlohmann/json.hpp>

namespace hal_drivers::interface::device {

std::expected<std::optional<MessageGroup>, Error> UartDevice::boot(std::uint64_t) { return std::nullopt; }

std::expected<std::optional<std::vector<UartTransmitMessage>>, Error> UartDevice::generate_low_priority_messages(
    std::uint64_t) {
  return std::nullopt;
}

std::expected<std::optional<MessageGroup>, Error> UartDevice::handle_estop() { return std::nullopt; }

std::expected<void, Error> UartDevice::update_from_config_json(std::optional<nlohmann::ordered_json>) { return {}; }

std::optional<nlohmann::ordered_json> UartDevice::to_config_json() const { return nlohmann::ordered_json::object(); }

}  // namespace hal_drivers::interface::device

namespace hal_drivers::interface::device::uart {

Name name_or_empty(std::string_view name) {
  auto fitted = Name::from(name);
  // When Name::from yields nothing, the default-constructed Name is returned instead.
  return fitted ? *fitted : Name{};
}

}  // namespace hal_drivers::interface::device::uart
