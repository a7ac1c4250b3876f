#pragma once
// The system's own pH board, over v1 frames.

#include <cstdint>

#include "kx-core/kx-devices/src/ph/action.h"
#include "kx-core/kx-devices/src/ph/device.h"

namespace kx_devices::ph::types::kestrix {

// SetConfig sends the name (command 1); SetCalibration the entries of the probe's channels
// (command 0x100); SetSimParams is refused with the action `json`. Frames go to the action's
// "device_id".
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(PhProbe& probe, action::Action action,
                                                                         const nlohmann::json& json);

// Command 1 may rename the probe; command 6 carries each channel's pH.
kx_types::device::Result<kx_types::device::UpdateResponse> update(PhProbe& probe,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::ph::types::kestrix
