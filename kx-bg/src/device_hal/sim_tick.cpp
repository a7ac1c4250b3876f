/*
 * Advances every non-lab device by one simulation step and rate-limits the errors of devices that
 * keep failing. Each call builds a fresh failure map from the previous one, so a device that
 * succeeds or disappears drops out. A device still failing logs at most once per
 * kSimFailureLogInterval, with the count of failures it left out.
 */
#include "kx-bg/src/device_hal/sim_tick.h"

#include "kx-bg/src/device_hal/device_data.h"
#include "kx-bg/src/log/log.h"

namespace kx_bg::device_hal {

void simulation_tick(const Context& context, SimFailureLog& failures) {
  const runtime::Instant instant = context.clock->now();
  // One Sim message and one UTC timestamp are shared by every device in this tick.
  const InterfaceMessage tick{InterfaceMessage::Sim{instant}};
  const std::int64_t now = context.utc_millis();
  const auto publish = publisher(context.bus);
  // A streak ends when its device succeeds or is gone; its next failure is logged at once again.
  std::map<std::pair<common::types::user::UserId, std::uint8_t>, SimFailureLog::Streak> failing;
  for (const auto& [user, user_state] : context.state.user()) {
    if (user.is_lab()) continue;
    const auto devices = user_state.setup.devices();
    for (const std::uint8_t id : devices.ids()) {
      auto entry = devices.get_mut(id);
      if (!entry || !(*entry)->device) continue;
      auto updated = (*entry)->device->update_and_record(tick, now, publish);
      if (updated) continue;
      const auto key = std::make_pair(user, id);
      const auto known = failures.streaks.find(key);
      if (known == failures.streaks.end()) {
        log::error(log::target::device_hal, "{}", common::error::debug_string(updated.error()));
        failing.emplace(key, SimFailureLog::Streak{instant, 0});
        continue;
      }
      SimFailureLog::Streak streak = known->second;
      // Failing every 100 ms, the next line comes a minute after the first and reports 599
      // failures left out.
      if (instant - streak.logged_at >= kSimFailureLogInterval) {
        log::error(log::target::device_hal, "{} (failing on every tick: {} more failures of this device not logged)",
                   common::error::debug_string(updated.error()), streak.left_out);
        streak = SimFailureLog::Streak{instant, 0};
      } else {
        ++streak.left_out;
      }
      failing.emplace(key, streak);
    }
  }
  failures.streaks = std::move(failing);
}

}  // namespace kx_bg::device_hal
