#pragma once
// A SciLog pressure sensor behind the peripheral layer, which reports every channel in psi.

#include "kx-core/kx-devices/src/pressure/transducer/action.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"

namespace kx_devices::pressure::transducer::types::scilog {

// SetConfig sends the name (command 1) to the action's "device_id"; SetSimParams and Tare are
// refused with the action `json`.
kx_types::device::Result<kx_types::device::ActionResponse> handle_action(PressureTransducer& transducer,
                                                                         action::Action action,
                                                                         const nlohmann::json& json);

// Command 1 may rename the transducer; command 6 carries each channel's pressure and unit.
kx_types::device::Result<kx_types::device::UpdateResponse> update(PressureTransducer& transducer,
                                                                  const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::pressure::transducer::types::scilog
