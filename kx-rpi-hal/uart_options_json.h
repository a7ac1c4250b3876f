#pragma once
// JSON form of the UART open options, the "settings" value of a serial instrument's entry in
// the settings file.

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/error.h"
#include "kx-rpi-hal/uart_options.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(const UartOpenOptions& options);
kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::ordered_json& value);
// The same for a value kept without key order, as the settings file's tables are.
kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::json& value);

}  // namespace rpi_hal
