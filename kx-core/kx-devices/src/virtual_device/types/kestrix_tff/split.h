#pragma once
// A filtration controller's reports taken apart into one frame per child, for the caller to hand
// each child as its own device data. Nothing is kept: a failed split leaves nothing behind.

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff {

// Set-config report (1): a MasterFlex set-config for each reported pump, possibly none.
// Status report (6): a pump status for each reported pump, then the three pressure readings and
// the three balance readings (absent ones empty), then the pinch valve position (1.0 when none
// is reported). Any other command: no frames, its id. A frame that does not parse (a tick has
// none), a payload that does not decode or a child frame that does not fit fails the whole split.
common::error::Result<kx_types::device::UpdateResponse> split(const common::device::DeviceBase& controller,
                                                              const common::interface::InterfaceMessage& message);

}  // namespace kx_devices::virtual_device::types::kestrix_tff
