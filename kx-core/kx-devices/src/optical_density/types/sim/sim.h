#pragma once
// The simulated optical-density probe: actions change it at once, ticks move its readings.

#include "kx-core/kx-devices/src/optical_density/action.h"
#include "kx-core/kx-devices/src/optical_density/device.h"

namespace kx_devices::optical_density::types::sim {

// SetConfig takes the name and channel count (new channels at the starting readings) and marks
// the probe changed; SetSimParams applies its list.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(OpticalDensityProbe& probe,
                                                                         action::Action action);

// A tick advances every present reading; other messages do nothing.
kx_types::device::UpdateResponse update(OpticalDensityProbe& probe, const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::optical_density::types::sim
