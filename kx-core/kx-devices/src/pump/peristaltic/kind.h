#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::pump::peristaltic {

// "peristaltic_pump": made by the factory, simulated or with one of its boards.
const KindRegistration& registration();

}  // namespace kx_devices::pump::peristaltic
