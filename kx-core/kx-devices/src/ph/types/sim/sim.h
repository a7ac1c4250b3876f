#pragma once
// The simulated pH probe: actions change it at once, ticks move its readings.

#include "kx-core/kx-devices/src/ph/action.h"
#include "kx-core/kx-devices/src/ph/device.h"

namespace kx_devices::ph::types::sim {

// SetConfig takes the name and channel count (new channels without a reading) and marks the
// probe changed; SetSimParams applies its list; SetCalibration does nothing.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(PhProbe& probe, action::Action action);

// A tick advances every channel that has a reading; other messages do nothing.
kx_types::device::UpdateResponse update(PhProbe& probe, const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::ph::types::sim
