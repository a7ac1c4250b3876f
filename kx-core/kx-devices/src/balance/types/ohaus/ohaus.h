#pragma once
// An Ohaus balance behind the peripheral layer, which turns its serial lines into v1 frames.

#include "kx-core/kx-devices/src/balance/action.h"
#include "kx-core/kx-devices/src/balance/device.h"

namespace kx_devices::balance::types::ohaus {

// SetConfig sends the name (command 1); Tare and Zero the entries of the balance's channels
// (commands 0x101 and 0x103); SetSimParams is refused with the action `json`. Frames go to the
// action's "device_id".
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Balance& balance, action::Action action,
                                                                         const nlohmann::json& json);

// Command 1 may rename the balance; command 6 carries each channel's weight and unit.
kx_types::device::Result<kx_types::device::UpdateResponse> update(Balance& balance,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::balance::types::ohaus
