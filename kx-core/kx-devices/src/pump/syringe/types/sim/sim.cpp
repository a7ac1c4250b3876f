/*
 * Runs the simulated syringe pump. handle_action applies actions straight to the pump's state, and
 * update moves running plungers on each simulation tick. Set-config goes through the shared sim
 * set-config, then overwrites the static fields each entry gives. Start, stop, speed and valve
 * actions use the Pump's own command application, while Initialize, SetPlunger and their Sim forms
 * only answer. On each tick, every running channel advances by the time since its emulated ticker,
 * and its run stops at an end of the syringe or, for a finite run, at its target.
 */
#include "kx-core/kx-devices/src/pump/syringe/types/sim/sim.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/set_config.h"
#include "kx-core/kx-devices/src/pump/common/wire.h"

namespace kx_devices::pump::syringe::types::sim {

namespace {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

// Reports an applied action as unchanged, or passes its error through.
Result<ActionResponse> unchanged(common::error::Result<void> applied) {
  if (!applied) return std::unexpected(std::move(applied.error()));
  return ActionResponse{};
}

Result<ActionResponse> set_config(Pump& pump, const action::SimSetConfig& action) {
  if (auto ok = apply_sim_set_config(pump.inner, action.command.base); !ok) return std::unexpected(std::move(ok.error()));
  if (action.command.stat) {
    const auto& entries = action.command.stat->entries;
    // Entries beyond the pump's channel count are ignored. A null entry, or an unset field within
    // one, keeps the current static value.
    for (std::size_t i = 0; i < entries.size() && i < pump.inner.stat.size(); ++i) {
      if (!entries[i]) continue;
      const auto& entry = *entries[i];
      Static& stat = pump.inner.stat[i];
      if (entry.syringe_length_mm) stat.syringe_length_mm = *entry.syringe_length_mm;
      if (entry.syringe_diam_mm) stat.syringe_diam_mm = *entry.syringe_diam_mm;
      if (entry.syringe_material) stat.syringe_material = *entry.syringe_material;
      if (entry.syringe_volume_ul) stat.syringe_volume_ul = *entry.syringe_volume_ul;
      if (entry.valve_configuration) stat.valve_configuration = *entry.valve_configuration;
    }
  }
  // The second field marks the response as changed, unlike unchanged().
  return ActionResponse{std::nullopt, true};
}

}  // namespace

Result<ActionResponse> handle_action(Pump& pump, action::Action action) {
  return std::visit(
      common::types::Overloaded{
          [&](const action::SimSetConfig& a) { return set_config(pump, a); },
          [&](const action::Start& a) { return unchanged(pump.update_from_start_action_command(a.command.commands)); },
          [&](const action::Stop& a) { return unchanged(pump.update_from_stop_action_command(a.command.commands)); },
          [&](const action::ChangeSpeed& a) { return unchanged(pump.update_from_change_speed_action_command(a.command.commands)); },
          [&](const action::SetRotaryValvePosition& a) {
            return unchanged(pump.update_from_set_rotary_valve_position_action_command(a.command.commands));
          },
          [&](const action::SimInitialize&) -> Result<ActionResponse> { return ActionResponse{}; },
          [&](const action::SimSetPlunger&) -> Result<ActionResponse> { return ActionResponse{}; },
          [&](const action::Initialize&) -> Result<ActionResponse> { return ActionResponse{}; },
          [&](const action::SetPlunger&) -> Result<ActionResponse> { return ActionResponse{}; },
          [&](const action::UpdateRecord&) -> Result<ActionResponse> { return ActionResponse{std::nullopt, true}; },
          // The reader gives a simulated pump no TriContinent set-config.
          [&](const action::TriContinentSetConfig&) -> Result<ActionResponse> {
            return std::unexpected(common::error::Error{common::action::error::invalid_action(action::debug_text(action))});
          },
      },
      action.value);
}

Result<UpdateResponse> update(Pump& pump, const common::interface::InterfaceMessage& message) {
  const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value);
  // Only Sim ticks move plungers. Any other message gives an empty response.
  if (tick == nullptr) return UpdateResponse{};
  auto& live = pump.inner.live;
  for (std::size_t i = 0; i < live.size() && i < pump.inner.emulated.size(); ++i) {
    Live& channel = live[i];
    const bool infusing = channel.status == 1;
    if (!infusing && channel.status != 2) continue;
    auto& ticker = pump.inner.emulated[i].ticker;
    std::int64_t elapsed = 0;
    // With no ticker yet, or a tick not later than it, elapsed stays 0, so the plunger stays put
    // and the ticker is set for the next tick.
    if (ticker && tick->at > *ticker) {
      elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(tick->at - *ticker).count();
    }
    // The syringe volume is set from outside and can be 0: such a syringe has no position to
    // move through, so its plunger stays.
    const float volume = i < pump.inner.stat.size() ? pump.inner.stat[i].syringe_volume_ul : 0.0f;
    if (volume == 0.0f || !std::isfinite(volume)) {
      ticker = tick->at;
      continue;
    }
    // Rate is in µL per minute and elapsed is in ms. For example, 600 µL/min for 500 ms moves 5
    // µL, which is 0.001 of a 5000 µL syringe. Infusing moves the plunger toward 0.
    float moved = channel.ul_min * static_cast<float>(elapsed) / 60000.0f;
    if (infusing) moved = -moved;
    channel.position += moved / volume;
    // A mode above finite fails the whole tick, so channels after this one are not moved on this
    // tick.
    if (channel.mode > 1) {
      return std::unexpected(syringe_error(kx_protocol::device::pump::syringe::StartParamsErrorKind::InvalidMode, channel.mode));
    }
    const bool finite = channel.mode == 1;
    bool ends = infusing ? channel.position < 0.0f : channel.position > 1.0f;
    // A finite infusion ends at or below its target and a withdrawal at or above it. For example,
    // a target of 0.2 reached from 0.25 ends the run.
    if (finite) ends = ends || (infusing ? channel.position <= channel.position_target : channel.position >= channel.position_target);
    ticker = tick->at;
    if (!ends) {
      channel.position = std::clamp(channel.position, 0.0f, 1.0f);
      continue;
    }
    // A finite run lands exactly on its target, and a continuous run on the bound it crossed.
    // Either way, status and rate drop to 0.
    channel.position = std::clamp(finite ? channel.position_target : channel.position, 0.0f, 1.0f);
    channel.status = 0;
    channel.ul_min = 0.0f;
  }
  return UpdateResponse{};
}

}  // namespace kx_devices::pump::syringe::types::sim
