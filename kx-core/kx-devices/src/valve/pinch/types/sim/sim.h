#pragma once
// The simulated pinch valve: positions change only through actions.

#include "kx-core/kx-devices/src/valve/pinch/action.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"

namespace kx_devices::valve::pinch::types::sim {

// SetConfig takes the name and channel count (new channels fully open) and marks the valve
// changed; SetPosition sets each given channel to its position held within 0.0 to 1.0, and an
// entry past the last channel stops there with "Invalid Index: ".
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(PinchValve& valve, action::Action action);

}  // namespace kx_devices::valve::pinch::types::sim
