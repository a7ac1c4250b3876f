#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::virtual_device {

// "virtual_device": made by the factory, it brings its children when it joins a list and takes
// them with it when it leaves.
const KindRegistration& registration();

}  // namespace kx_devices::virtual_device
