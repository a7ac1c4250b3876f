#pragma once
// The part of a set-config action that simulated devices apply themselves: the name and the
// channel count of its "base".

#include <cstddef>
#include <cstdint>

#include "kx-core/common/action/device_base_data.h"
#include "kx-core/common/error/error.h"

namespace kx_devices {

// The most channels a device takes. Channel counts come from users and recipes; a count beyond
// what any hardware has would only make the device allocate and write huge lists.
inline constexpr std::size_t max_channels = 255;

// InvalidConfig for a count above max_channels.
common::error::Result<void> check_channel_count(std::uint64_t count);

// Applies a simulated device's new name and channel count (DeviceT::handle_sim_set_config_action);
// a count above max_channels is refused with InvalidConfig before anything changes.
template <class State>
common::error::Result<void> apply_sim_set_config(State& state, const common::action::DeviceBaseData& base) {
  if (base.size) {
    if (auto ok = check_channel_count(*base.size); !ok) return ok;
  }
  state.handle_sim_set_config_action(base);
  return {};
}

}  // namespace kx_devices
