#pragma once
// The system's pinch valve board, over v1 frames.

#include "kx-core/kx-devices/src/valve/pinch/action.h"
#include "kx-core/kx-devices/src/valve/pinch/device.h"

namespace kx_devices::valve::pinch::types::kestrix {

// SetConfig sends the name (command 1); SetPosition the positions of the valve's channels as
// given, unclamped (command 0x100); frames go to the action's "device_id". The valve's own
// positions change only when the board reports them.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(PinchValve& valve, action::Action action);

// Command 1 may rename the valve; command 6 carries each channel's position.
kx_types::device::Result<kx_types::device::UpdateResponse> update(PinchValve& valve,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::valve::pinch::types::kestrix
