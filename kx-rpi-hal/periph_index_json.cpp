/*
 * Wraps the JSON codec for PeriphIndex, so a port reads and writes as its name.
 */
#include "kx-rpi-hal/periph_index_json.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(PeriphIndex port) { return kx_json::to_value(port); }

kx_json::Result<PeriphIndex> periph_index_from_json(const nlohmann::ordered_json& value) {
    return kx_json::from_value<PeriphIndex>(value);
}

}  // namespace rpi_hal
