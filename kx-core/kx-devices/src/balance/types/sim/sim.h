#pragma once
// The simulated balance: actions change it at once, ticks move its readings.

#include "kx-core/kx-devices/src/balance/action.h"
#include "kx-core/kx-devices/src/balance/device.h"

namespace kx_devices::balance::types::sim {

// SetConfig takes the name and channel count (new channels at 0.0 g) and marks the balance
// changed; SetSimParams applies its list; Tare and Zero both set each channel asked for (entry 1)
// to 0.0 g, and an entry past the last channel stops there with "Invalid Index: ".
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(Balance& balance, action::Action action);

// A tick advances every channel that has a reading; other messages do nothing.
kx_types::device::UpdateResponse update(Balance& balance, const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::balance::types::sim
