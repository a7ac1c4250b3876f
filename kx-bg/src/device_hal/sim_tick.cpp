#include "kx-bg/src/device_hal/sim_tick.h"

#include "kx-bg/src/device_hal/device_data.h"
#include "kx-bg/src/log/log.h"

namespace kx_bg::device_hal {

void simulation_tick(const Context& context) {
  const InterfaceMessage tick{InterfaceMessage::Sim{context.clock->now()}};
  const std::int64_t now = context.utc_millis();
  const auto publish = publisher(context.bus);
  for (const auto& [user, user_state] : context.state.user()) {
    if (user.is_lab()) continue;
    const auto devices = user_state.setup.devices();
    for (const std::uint8_t id : devices.ids()) {
      auto entry = devices.get_mut(id);
      if (!entry || !(*entry)->device) continue;
      auto updated = (*entry)->device->update_and_record(tick, now, publish);
      if (!updated) log::error(log::target::device_hal, "{}", common::error::debug_string(updated.error()));
    }
  }
}

}  // namespace kx_bg::device_hal
