#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::mass_flow::meter {

// "mass_flow_meter": made by the factory (simulated only).
const KindRegistration& registration();

}  // namespace kx_devices::mass_flow::meter
