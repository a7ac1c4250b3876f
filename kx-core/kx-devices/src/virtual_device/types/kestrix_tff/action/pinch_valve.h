#pragma once
// The pinch valve's actions (position 6) as controller commands.

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-devices/src/valve/pinch/action.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::pinch_valve {

// SetConfig: the pinch valve's part of a set-config (the name, or an entry without one).
// SetPosition: the valve entry, switched on, with the first channel's position (none without
// one). UpdateRecord is refused.
common::error::Result<kx_types::device::ActionResponse> handle_action(
    const common::device::DeviceBase& controller, const ::kx_devices::valve::pinch::action::Action& action);

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::pinch_valve
