/*
 * Runs a simulated pressure transducer. Actions are dispatched by visiting the action variant, and
 * Sim ticks advance its readings through the simulated helpers. Frames and other messages leave
 * the transducer unchanged.
 */
#include "kx-core/kx-devices/src/pressure/transducer/types/sim/sim.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/pressure/transducer/sim_values.h"

namespace kx_devices::pressure::transducer::types::sim {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

Result<ActionResponse> handle_action(PressureTransducer& transducer, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          // The lambda is how apply_set_config sets up a channel's live state, and
                          // here it sets the reading to 0.0. A failure's error is passed up
                          // unchanged.
                          auto ok = simulated::apply_set_config(transducer.inner, a.command.base,
                                                                [](Live& live) { live.value = 0.0f; });
                          if (!ok) return std::unexpected(std::move(ok.error()));
                          // The second field marks the transducer as changed, and no message goes
                          // out.
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetSimParams& a) -> Result<ActionResponse> {
                          transducer.set_sim_params(kx_types::device::into_sim_params(a.command));
                          return ActionResponse{};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          // An UpdateRecord without a record is still accepted and still reports
                          // changed.
                          if (a.record) transducer.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::Tare&) -> Result<ActionResponse> { return ActionResponse{}; },
                    },
                    action.value);
}

kx_types::device::UpdateResponse update(PressureTransducer& transducer,
                                        const common::interface::InterfaceMessage& message) {
  // Only a Sim message carries the tick time that, with sim_values, drives simulated::tick. Every
  // message returns an empty UpdateResponse.
  if (const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value)) {
    simulated::tick(transducer.inner, tick->at, sim_values);
  }
  return {};
}

}  // namespace kx_devices::pressure::transducer::types::sim
