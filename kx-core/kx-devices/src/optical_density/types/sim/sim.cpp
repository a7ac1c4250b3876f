/*
 * Handles actions and ticks for the simulated optical-density probe. SetConfig goes through the
 * shared simulated helper, with start_readings as the channels' initial values. SetSimParams
 * stores the converted parameters on the probe, and UpdateRecord updates the recordable when a
 * record is given. A Sim tick hands its time and tick_order to simulated::tick; every other
 * message leaves the probe as it is.
 */
#include "kx-core/kx-devices/src/optical_density/types/sim/sim.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/optical_density/sim_values.h"

namespace kx_devices::optical_density::types::sim {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

Result<ActionResponse> handle_action(OpticalDensityProbe& probe, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          // start_readings supplies the starting values (OD 0.0, both counts
                          // 120000.0, McFarland 0.5) for channels the helper sets up.
                          auto ok = simulated::apply_set_config(probe.inner, a.command.base, start_readings);
                          if (!ok) return std::unexpected(std::move(ok.error()));
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetSimParams& a) -> Result<ActionResponse> {
                          probe.set_sim_params(kx_types::device::into_sim_params(a.command));
                          // Unlike the other two actions, this one replies with a default
                          // response.
                          return ActionResponse{};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          if (a.record) probe.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                    },
                    action.value);
}

kx_types::device::UpdateResponse update(OpticalDensityProbe& probe, const common::interface::InterfaceMessage& message) {
  // Only a Sim message advances the simulation, and an empty response is returned either way.
  if (const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value)) {
    simulated::tick(probe.inner, tick->at, tick_order);
  }
  return {};
}

}  // namespace kx_devices::optical_density::types::sim
