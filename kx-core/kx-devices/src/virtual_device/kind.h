#pragma once

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices::virtual_device {

// "virtual_device": registered with its reader; its children leave with it. The factory makes it,
// and it brings its children, once its model is there.
const KindRegistration& registration();

}  // namespace kx_devices::virtual_device
