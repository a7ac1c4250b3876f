#pragma once
// The simulated pressure transducer: actions change it at once, ticks move its readings.

#include "kx-core/kx-devices/src/pressure/transducer/action.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"

namespace kx_devices::pressure::transducer::types::sim {

// SetConfig takes the name and channel count (new channels at 0.0 torr) and marks the
// transducer changed; SetSimParams applies its list; Tare does nothing.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(PressureTransducer& transducer,
                                                                         action::Action action);

// A tick advances every channel that has a reading; other messages do nothing.
kx_types::device::UpdateResponse update(PressureTransducer& transducer,
                                        const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pressure::transducer::types::sim
