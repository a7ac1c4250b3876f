#include "kx-rpi-hal/mio_settings_json.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(const MioSettings& settings) { return kx_json::to_value(settings); }

kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::ordered_json& value) {
    return kx_json::from_value<MioSettings>(value);
}

kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::json& value) {
    return kx_json::from_value<MioSettings>(value);
}

}  // namespace rpi_hal

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(rpi_hal::MioSettings);
