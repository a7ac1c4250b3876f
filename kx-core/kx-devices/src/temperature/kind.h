#pragma once

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-devices/src/lib/kind_registration.h"
#include "kx-core/kx-devices/src/temperature/records.h"

namespace kx_devices::temperature {

// "temperature_probe": made by the factory (simulated only), with the probe record of the
// add-device message as its template when that reads.
const KindRegistration& registration();

// A whole probe record from a JSON object ("base", "live", "stat", "recorded", "config"); any
// other value is refused as not a "struct TemperatureProbe".
kx_json::Result<State> read_template(const nlohmann::json& value);

}  // namespace kx_devices::temperature
