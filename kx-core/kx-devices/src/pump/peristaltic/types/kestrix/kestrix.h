#pragma once
// The peristaltic pump on the system's stepper-motor pump board: its board configuration, the
// commands its actions send and the frames it takes in.

#include <cstddef>

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

namespace kx_devices::pump::peristaltic::types::kestrix {

namespace config {
// StepperMotor with a default entry (24 rev/mL, 200 steps/rev) per channel.
peristaltic::Config new_stepper_motor(ProtocolVersion protocol, std::size_t channels);
// The given rev_per_ml and steps_per_rev replace the stored ones of the channels the board has
// entries for; frequency_scaling is the board's own and is not kept. Absent entries and entries
// past the configured channels change nothing.
void update_from_stepper_motor_commands(peristaltic::Config& config,
                                        const kx_protocol::command::types::pump::peristaltic::kestrix::scaling::Commands& commands);
}  // namespace config

// SetConfig (1: name, static and scaling lists), Start (0x100, applied first), Stop (0x101) and
// ChangeSpeed (0x102), lists cut to the channel count; SetCalibration sends the frequency
// calculation (0x103) as given. Every frame goes to the node the action's "device_id" names.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Pump& pump, action::Action action);

// The board's frames: the set-config echo (1, changed), the status report (6: status, and rate
// and pumped volume from revolutions and steps by the channel's scaling), the start (0x100) and
// stop (0x101) echoes; any other command id is accepted without effect.
kx_types::device::Result<kx_types::device::UpdateResponse> update(Pump& pump,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pump::peristaltic::types::kestrix
