#pragma once
// The system's own optical-density board, over v1 frames. The board stores each channel's
// calibration points; the model sends it point updates and fits the points it reports back.

#include "kx-core/kx-devices/src/optical_density/action.h"
#include "kx-core/kx-devices/src/optical_density/device.h"

namespace kx_devices::optical_density::types::kestrix {

// SetConfig sends the name and the calibration point update of its "config" array (command 1)
// to the action's "device_id"; a "config" that is not an array sends the name alone. A point
// key the update cannot be made of refuses the action with that conversion's text, and nothing
// is sent: the user's calibration must not be dropped silently. SetSimParams is refused with
// the action `json`.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(OpticalDensityProbe& probe,
                                                                         action::Action action,
                                                                         const nlohmann::json& json);

// Command 1 (the board's set-config answer) may rename the probe and replace the points of its
// first three channels, after which every channel is refitted; command 6 carries the
// transmitted and 90-degree counts, converted to OD and McFarland with the channel's fits.
kx_types::device::Result<kx_types::device::UpdateResponse> update(OpticalDensityProbe& probe,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::optical_density::types::kestrix
