#pragma once
// A port is written in JSON as its name, as the keys of the settings file's peripheral table are.

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/error.h"
#include "kx-rpi-hal/periph_index.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(PeriphIndex port);
kx_json::Result<PeriphIndex> periph_index_from_json(const nlohmann::ordered_json& value);

}  // namespace rpi_hal
