/*
 * Carries out the simulated pH model. handle_action applies each action to the probe at once, and
 * update advances the readings on each simulation tick, using the shared simulated helpers and the
 * pH sim_values.
 */
#include "kx-core/kx-devices/src/ph/types/sim/sim.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/set_config.h"
#include "kx-core/kx-devices/src/ph/sim_values.h"

namespace kx_devices::ph::types::sim {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

Result<ActionResponse> handle_action(PhProbe& probe, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          // A failed apply is returned as the action's error.
                          if (auto ok = apply_sim_set_config(probe.inner, a.command.base); !ok) {
                            return std::unexpected(std::move(ok.error()));
                          }
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetSimParams& a) -> Result<ActionResponse> {
                          // The command is turned into a parameter list and passed through the
                          // probe, so it goes through set_sim_params and sim_values.
                          probe.set_sim_params(kx_types::device::into_sim_params(a.command));
                          return ActionResponse{};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          if (a.record) probe.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetCalibration&) -> Result<ActionResponse> { return ActionResponse{}; },
                    },
                    action.value);
}

kx_types::device::UpdateResponse update(PhProbe& probe, const common::interface::InterfaceMessage& message) {
  // Only simulation messages carry a time; the tick uses it with sim_values.
  if (const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value)) {
    simulated::tick(probe.inner, tick->at, sim_values);
  }
  return {};
}

}  // namespace kx_devices::ph::types::sim
