#pragma once
// The simulated peristaltic pump: actions change it at once and send nothing; the simulation
// tick moves the running channels on.

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

namespace kx_devices::pump::peristaltic::types::sim {

// SetConfig: the new name and channel count (at most max_channels), then the static values the
// entries give, for channels that exist (entries past the last channel are ignored); changed.
// Start, Stop, ChangeSpeed: the pump's command application; unchanged. Nothing else is read
// for a simulated pump.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Pump& pump, action::Action action);

// A tick advances every running channel by its rate over the time since its last tick (the
// first tick after a start only takes the time); a finite run ends at the first tick whose
// volume exceeds the target, with exactly the target done. Other messages change nothing.
kx_types::device::Result<kx_types::device::UpdateResponse> update(Pump& pump,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pump::peristaltic::types::sim
