#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::pressure::transducer {

// "pressure_transducer": registered with its reader; the factory makes it once its model is there.
const KindRegistration& registration();

}  // namespace kx_devices::pressure::transducer
