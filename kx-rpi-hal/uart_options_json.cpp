#include "kx-rpi-hal/uart_options_json.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(const UartOpenOptions& options) { return kx_json::to_value(options); }

kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::ordered_json& value) {
    return kx_json::from_value<UartOpenOptions>(value);
}

kx_json::Result<UartOpenOptions> uart_open_options_from_json(const nlohmann::json& value) {
    return kx_json::from_value<UartOpenOptions>(value);
}

}  // namespace rpi_hal

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(rpi_hal::Duration);
KX_JSON_COMPILE_HERE(rpi_hal::Rs232Config);
KX_JSON_COMPILE_HERE(rpi_hal::Rs485Config);
KX_JSON_COMPILE_HERE(std::variant<rpi_hal::Rs232Config, rpi_hal::Rs485Config>);
KX_JSON_COMPILE_HERE(rpi_hal::UartOpenOptions);
