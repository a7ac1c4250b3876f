#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::pump::syringe {

// "syringe_pump": made by the factory, simulated or a TriContinent pump.
const KindRegistration& registration();

}  // namespace kx_devices::pump::syringe
