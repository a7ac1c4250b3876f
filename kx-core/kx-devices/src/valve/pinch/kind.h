#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::valve::pinch {

// "pinch_valve": made by the factory, simulated or on its board or instrument.
const KindRegistration& registration();

}  // namespace kx_devices::valve::pinch
