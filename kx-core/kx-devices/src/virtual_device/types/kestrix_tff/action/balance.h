#pragma once
// The balances' actions (position 5) as controller commands.

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-devices/src/balance/action.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::balance {

// SetConfig: the balances' part of a set-config (the name, or an entry without one). Tare and
// Zero: one flag for each of the first three channels that asks for it (1), false to tare and
// true to zero; sent even when no channel asks. SetSimParams and UpdateRecord are refused.
common::error::Result<kx_types::device::ActionResponse> handle_action(
    const common::device::DeviceBase& controller, const ::kx_devices::balance::action::Action& action);

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::balance
