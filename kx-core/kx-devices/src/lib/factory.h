#pragma once
// Where device objects come into being.

#include <optional>

#include "kx-core/kx-devices/src/lib/kind_registration.h"

namespace kx_devices {

// A new device of the message's kind, with the mapping's channel count, for the message's
// interface and sub-kind, recording or not by the message's defaults. None for a kind the
// factory does not make, and for a channel count above max_channels (logged). The list gives
// the device its id, owner, name and parent afterwards.
std::optional<DeviceObj> create_device(const AddDeviceMessage& message);

}  // namespace kx_devices
