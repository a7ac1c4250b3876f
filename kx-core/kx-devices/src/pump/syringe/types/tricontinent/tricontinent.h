#pragma once
// The TriContinent syringe pump: its configuration as the pump reports it, the commands its
// actions send and the frames it takes in.

#include <cstddef>

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/pump/syringe/action.h"
#include "kx-core/kx-devices/src/pump/syringe/device.h"

namespace kx_devices::pump::syringe::types::tricontinent {

namespace config {
// A default entry (series 3, not booted, no error, not initialised) per channel.
syringe::Config new_tricontinent(ProtocolVersion protocol, std::size_t channels);
}  // namespace config

// SetConfig (1), Start (0x100, applied to the model first), Stop (0x101), ChangeSpeed (0x102),
// SetRotaryValvePosition (0x103), SetPlunger (0x104) and Initialize (0x105, the sixteen options
// packed into one 16-bit value), every list as given, to the node the action's "device_id"
// names. A simulated pump's set-config, or Initialize or SetPlunger without content, is
// "Invalid TriContinent command " and the action.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Pump& pump, action::Action action);

// The pump's frames: the set-config echo (1, changed), the status report (6: state, rate,
// volume, valve, plunger and the pump's flags; changed when a flag changed), the start (0x100),
// stop (0x101) and valve (0x103) echoes; any other command id has no effect.
kx_types::device::Result<kx_types::device::UpdateResponse> update(Pump& pump,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pump::syringe::types::tricontinent
