#pragma once

#include "kx-bg/src/device_hal/context.h"

namespace kx_bg::device_hal {

// Advances every device of every numbered user by one simulation tick; the lab user's devices
// are hardware and left alone. Changes and further messages of the tick are not used.
void simulation_tick(const Context& context);

}  // namespace kx_bg::device_hal
