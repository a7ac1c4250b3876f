/*
 * Applies actions to the simulated pinch valve directly, without sending any frame. SetConfig goes
 * through the shared simulated set-config routine, UpdateRecord switches recording, and
 * SetPosition writes clamped positions into the live channels through board::walk.
 */
#include "kx-core/kx-devices/src/valve/pinch/types/sim/sim.h"

#include <algorithm>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-devices/src/lib/simulated_values.h"

namespace kx_devices::valve::pinch::types::sim {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

Result<ActionResponse> handle_action(PinchValve& valve, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          auto ok = simulated::apply_set_config(valve.inner, a.command.base,
                                                                [](Live& live) { live.position = 1.0f; });
                          if (!ok) return std::unexpected(std::move(ok.error()));
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          if (a.record) valve.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetPosition& a) -> Result<ActionResponse> {
                          auto& live = valve.inner.live;
                          auto walked = board::walk(live.size(), a.command.commands.entries,
                                                    [&](std::size_t i, const std::optional<float>& p) -> Result<void> {
                                                      // A missing entry leaves its channel unchanged. For
                                                      // example, 1.4 is stored as 1.0 and -0.2 as 0.0.
                                                      if (p) live[i].position = std::clamp(*p, 0.0f, 1.0f);
                                                      return {};
                                                    });
                          if (!walked) return std::unexpected(std::move(walked.error()));
                          // A position change returns the default response, unlike SetConfig and
                          // UpdateRecord, which mark the valve changed.
                          return ActionResponse{};
                        },
                    },
                    action.value);
}

}  // namespace kx_devices::valve::pinch::types::sim
