#pragma once
// The pumps' actions (positions 1 to 3) as controller commands.

#include <cstdint>

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-devices/src/pump/peristaltic/action.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::pump {

// SetConfig: the pump's part of a set-config (name, first static and first scaling entry).
// Start: run with the first channel's start command. Stop: stop when the first channel asks for
// it (1), else nothing. ChangeSpeed: run continuously at the first channel's new rate, else
// nothing. UpdateRecord and SetCalibration are refused: the controller has neither.
common::error::Result<kx_types::device::ActionResponse> handle_action(
    const common::device::DeviceBase& controller, std::uint8_t position,
    const ::kx_devices::pump::peristaltic::action::Action& action);

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::pump
