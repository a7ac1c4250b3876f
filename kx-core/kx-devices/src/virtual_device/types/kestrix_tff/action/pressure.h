#pragma once
// The pressure transducers' actions (position 4): the controller takes no command for them.

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-devices/src/pressure/transducer/action.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::pressure {

// Every action the transducers read is answered without messages, except a SetConfig that
// renames them: the hub sends the controller no name for the transducers, so the rename is
// refused with the action rather than reported as done.
common::error::Result<kx_types::device::ActionResponse> handle_action(
    const ::kx_devices::pressure::transducer::action::Action& action);

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::pressure
