#pragma once

#include "kx-core/common/device/kinds.h"
#include "kx-core/common/error/error.h"

namespace rpi_hal {
struct CreateDeviceMessage;
}

namespace common::device {

// The mapping of a device on the hub's own peripheral ports: an analog pump on a mixed-signal
// port is the mixed-signal peristaltic pump; a serial instrument maps by its driver. A driver
// type the peripheral layer does not know gives its error, and no mapping.
common::error::Result<DeviceMapping> mapping_from_peripheral(const rpi_hal::CreateDeviceMessage& message);

}  // namespace common::device
