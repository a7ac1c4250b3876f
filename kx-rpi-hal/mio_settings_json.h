#pragma once
// JSON form of the mixed-signal port settings, the "settings" value of an analog pump's entry in
// the settings file.

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/error.h"
#include "kx-rpi-hal/mio_settings.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(const MioSettings& settings);
kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::ordered_json& value);
// The same for a value kept without key order, as the settings file's tables are.
kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::json& value);

}  // namespace rpi_hal
