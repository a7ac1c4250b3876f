#pragma once
// The simulated syringe pump: actions change it at once and send nothing; the simulation tick
// moves the running plungers.

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/pump/syringe/action.h"
#include "kx-core/kx-devices/src/pump/syringe/device.h"

namespace kx_devices::pump::syringe::types::sim {

// SetConfig: the new name and channel count (at most max_channels), then the static values the
// entries give for channels that exist; changed. Start, Stop, ChangeSpeed and
// SetRotaryValvePosition: the pump's command application; Initialize and SetPlunger: nothing;
// unchanged.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Pump& pump, action::Action action);

// A tick moves each infusing or withdrawing plunger by its rate over the time since its last
// tick, as a fraction of the syringe volume; a run ends at an empty or full syringe or (finite)
// at its target, where the plunger stops exactly. A syringe whose volume is 0 does not move.
// A channel whose mode is neither continuous nor finite fails the tick with InvalidMode.
kx_types::device::Result<kx_types::device::UpdateResponse> update(Pump& pump,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pump::syringe::types::sim
