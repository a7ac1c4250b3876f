#pragma once
// A child's action turned into a filtration controller command. The routing has already let the
// child's own model check the action; here it is read again by the child's position and sent to
// the controller, as a set-config (1) or an action (0x100) in which only the child's own entries
// are filled. Every reply leaves the virtual device unchanged.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-types/device/responses.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action {

// `device_id` is the addressed child; its position is its distance above the controller's id
// (0 below it). A position outside 1 to 6, or no usable "action", is refused with the action's
// JSON text; an action the child's kind does not read is refused by that kind's reader.
common::error::Result<kx_types::device::ActionResponse> handle_action(const common::device::DeviceBase& controller,
                                                                      const nlohmann::json& action,
                                                                      std::uint8_t device_id);

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action
