#pragma once
// The MasterFlex pump on the mixed-signal interface: the commands its actions send and the
// frames it takes in, through the peripheral layer's pump driver.

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

namespace kx_devices::pump::peristaltic::types::masterflex::mixed_signal::v1 {

// SetConfig (1: name, static list, calibration list), Start (0x100, applied first), Stop
// (0x101), ChangeSpeed (0x102) and SetCalibration (0x104), every list as given.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Pump& pump, action::Action action);

// The set-config echo (1, changed), the status report (6: pumped volume, rate and status as
// reported), the start (0x100) and stop (0x101) echoes; any other command id has no effect.
kx_types::device::Result<kx_types::device::UpdateResponse> update(Pump& pump,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pump::peristaltic::types::masterflex::mixed_signal::v1
