#pragma once
// What the simulated solenoid valve does with an action: it changes at once and sends nothing.

#include "kx-core/kx-devices/src/valve/solenoid/action.h"
#include "kx-core/kx-devices/src/valve/solenoid/device.h"

namespace kx_devices::valve::solenoid::types::sim {

// UpdateRecord switches every channel's recording (when "record" is given) and marks the valve
// changed; SetConfig takes the new name and channel count (at most max_channels) and marks it
// changed; SetPosition sets the given channels' positions in order, and an entry past the last
// channel stops there with "Invalid Index: " and the channel count (the entries before it
// stay).
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(SolenoidValve& valve, action::Action action);

}  // namespace kx_devices::valve::solenoid::types::sim
