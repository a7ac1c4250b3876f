#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::pressure::transducer {

// "pressure_transducer": made by the factory, simulated or on its board or instrument.
const KindRegistration& registration();

}  // namespace kx_devices::pressure::transducer
