/*
 * Answers the pressure transducers' actions without sending the controller anything, except a
 * rename, which is refused.
 */
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/pressure.h"

#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/refusal.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::pressure {

namespace transducers = ::kx_devices::pressure::transducer::action;

common::error::Result<kx_types::device::ActionResponse> handle_action(const transducers::Action& action) {
  if (const auto* set_config = std::get_if<transducers::SetConfig>(&action.value);
      set_config != nullptr && set_config->command.base.name) {
    return std::unexpected(refused(*set_config));
  }
  return kx_types::device::ActionResponse{};
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::pressure
