/*
 * Runs the simulated peristaltic pump entirely in memory. Actions never send frames: set-config
 * writes the name, channel count and static values directly, while start, stop and change-speed go
 * through the pump's own command application. `update` reacts only to simulation ticks. On each
 * tick it advances every running channel from its rate and the time since that channel's previous
 * tick, kept in the emulated state. A finite run is closed once its target is passed.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/types/sim/sim.h"

#include <chrono>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/set_config.h"

namespace kx_devices::pump::peristaltic::types::sim {

namespace {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

// Turns the pump's void result into an action response; success reports no change.
Result<ActionResponse> unchanged(common::error::Result<void> applied) {
  if (!applied) return std::unexpected(std::move(applied.error()));
  return ActionResponse{};
}

Result<ActionResponse> set_config(Pump& pump, const action::SimSetConfig& action) {
  // The base settings are applied first, so the static loop below is bounded by the new channel
  // count.
  if (auto ok = apply_sim_set_config(pump.inner, action.command.base); !ok) return std::unexpected(std::move(ok.error()));
  if (action.command.stat) {
    const auto& entries = action.command.stat->entries;
    // Entries past the existing channels are skipped, and absent entries keep their values.
    for (std::size_t i = 0; i < entries.size() && i < pump.inner.stat.size(); ++i) {
      if (!entries[i]) continue;
      Static& stat = pump.inner.stat[i];
      if (entries[i]->tubing_length_mm) stat.tubing_length_mm = *entries[i]->tubing_length_mm;
      if (entries[i]->tubing_id_mm) stat.tubing_id_mm = *entries[i]->tubing_id_mm;
      if (entries[i]->max_ml_min) stat.max_ml_min = *entries[i]->max_ml_min;
    }
  }
  // A set-config that got this far reports a change.
  return ActionResponse{std::nullopt, true};
}

}  // namespace

Result<ActionResponse> handle_action(Pump& pump, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SimSetConfig& a) { return set_config(pump, a); },
                        [&](const action::Start& a) { return unchanged(pump.update_from_start_action_command(a.command.commands)); },
                        [&](const action::Stop& a) { return unchanged(pump.update_from_stop_action_command(a.command.commands)); },
                        [&](const action::ChangeSpeed& a) {
                          return unchanged(pump.update_from_change_speed_action_command(a.command.commands));
                        },
                        // The reader gives a simulated pump none of the board actions.
                        [&](const auto&) -> Result<ActionResponse> {
                          return std::unexpected(common::error::Error{
                              common::action::error::invalid_action(action::debug_text(action))});
                        },
                    },
                    action.value);
}

Result<UpdateResponse> update(Pump& pump, const common::interface::InterfaceMessage& message) {
  const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value);
  // Anything other than a simulation tick is a no-op.
  if (tick == nullptr) return UpdateResponse{};
  auto& live = pump.inner.live;
  auto& emulated = pump.inner.emulated;
  for (std::size_t i = 0; i < live.size() && i < emulated.size(); ++i) {
    Live& channel = live[i];
    // Only channels with status 1 or 2 advance; others keep their values and their previous tick
    // time.
    if (channel.status != 1 && channel.status != 2) continue;
    Emulated& state = emulated[i];
    std::int64_t elapsed = 0;
    // With no previous tick, or a clock that did not move forward, elapsed stays 0, so the first
    // tick only records the time.
    if (state.ticker && tick->at > *state.ticker) {
      elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(tick->at - *state.ticker).count();
    }
    state.ticker = tick->at;
    // Rate is per minute and elapsed is in milliseconds. For example, 30 mL/min over 2000 ms adds
    // 30 * 2000 / 60000 = 1 mL.
    state.ml_done_cache += channel.ml_min * static_cast<float>(elapsed) / 60000.0f;
    double done = state.ml_done_cache;
    // For example, a target of 5 mL with 5.2 mL accumulated reports exactly 5. It then clears the
    // target, status and rate, so later ticks skip this channel.
    if (channel.mode == static_cast<std::uint8_t>(kx_protocol::device::pump::Mode::Finite) &&
        state.ml_done_cache > static_cast<float>(channel.ml_target)) {
      done = channel.ml_target;
      channel.ml_target = 0.0;
      channel.status = 0;
      channel.ml_min = 0.0f;
    }
    // Outside a finished finite run, the reported volume is the running total.
    channel.ml_done = done;
  }
  return UpdateResponse{};
}

}  // namespace kx_devices::pump::peristaltic::types::sim
