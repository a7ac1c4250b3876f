#pragma once
// The refusal of a child action the controller has no command for: the action as read, as compact
// JSON text.

#include "kx-core/common/action/action_json.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-json/json.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action {

template <class Command>
common::error::Error refused(const common::action::Action<Command>& action) {
  return common::error::Error{
      common::action::error::invalid_action(kx_json::compact_text(common::action::to_json_value(action)))};
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action
