#pragma once
// Devices entering the lab user's list before their model is known: placeholders reserving an id,
// the peripheral-layer devices configured in the settings, and the mock set-ups.

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/state/mock.h"
#include "kx-core/kx-events/events/messages.h"
#include "kx-rpi-hal/create_device_message.h"

namespace kx_app_lib::state::lab {

// A configured peripheral-layer device: what the peripheral layer creates, and the addition of
// the same device (same reserved id) to the lab user's setup.
struct PalDevicePair {
  rpi_hal::CreateDeviceMessage create;
  kx_events::events::messages::AddDeviceMessage add;
};

}  // namespace kx_app_lib::state::lab
