#pragma once
// The record from which the peripheral layer creates a device, and which it hands back when a
// device's stored settings changed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-firmware/hal-drivers/interface/device/uart/types.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"
#include "kx-rpi-hal/error.h"
#include "kx-rpi-hal/mio_settings.h"
#include "kx-rpi-hal/periph_index.h"
#include "kx-rpi-hal/uart_options.h"

namespace rpi_hal::interface::config {

// An analog pump on a mixed-signal port.
struct MioConfig {
    MioSettings settings;
    hal_drivers::pump::peristaltic::masterflex::config::MioConfig config;
    MioIndex periph = MioIndex::Zero;
    friend bool operator==(const MioConfig&, const MioConfig&) = default;
};

}  // namespace rpi_hal::interface::config

namespace rpi_hal {

// A serial instrument on a UART port.
struct UartConfig {
    std::string type;  // "ohaus", "wk6" or "scipres"
    std::optional<UartOpenOptions> settings;
    UartIndex periph = UartIndex::Two;
    std::optional<nlohmann::ordered_json> config;
    friend bool operator==(const UartConfig&, const UartConfig&) = default;
};

// The driver a serial instrument's record names; any other type text is not a port's driver.
std::expected<hal_drivers::interface::device::uart::types::Type, error::Error> uart_type_from(const UartConfig& config);

using DeviceConfig = std::variant<interface::config::MioConfig, UartConfig>;

struct CreateDeviceMessage {
    std::uint8_t device_id = 0;
    std::string name;
    DeviceConfig config;
    friend bool operator==(const CreateDeviceMessage&, const CreateDeviceMessage&) = default;
};

}  // namespace rpi_hal
