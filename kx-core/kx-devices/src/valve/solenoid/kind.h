#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::valve::solenoid {

// "solenoid_valve": made by the factory (simulated only).
const KindRegistration& registration();

}  // namespace kx_devices::valve::solenoid
