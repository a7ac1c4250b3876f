#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::optical_density {

// "optical_density": registered with its reader; the factory makes it once its model is there.
const KindRegistration& registration();

}  // namespace kx_devices::optical_density
