/*
 * The simulated balance. Actions apply straight to the live state and send no frames. Sim tick
 * messages advance the readings through simulated::tick with the balance's sim_values, and every
 * other message is accepted without effect.
 */
#include "kx-core/kx-devices/src/balance/types/sim/sim.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/balance/sim_values.h"
#include "kx-core/kx-devices/src/lib/board_link.h"

namespace kx_devices::balance::types::sim {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

namespace {

// Tare and Zero of a simulated balance are the same: the channels asked for read 0.0 g.
Result<ActionResponse> zero_channels(Balance& balance, const common::action::commands::BalanceTare& command) {
  auto& live = balance.inner.live;
  auto walked = board::walk(live.size(), command.commands.entries,
                            [&](std::size_t i, const std::optional<std::uint8_t>& entry) -> Result<void> {
                              // Only an entry equal to 1 zeroes its channel; 0 or an absent entry
                              // leaves it. Example: entries [1, null, 1] on 2 channels zero
                              // channel 0, leave channel 1, then stop with "Invalid Index: 2", and
                              // channel 0 stays zeroed.
                              if (entry == 1) live[i].grams = 0.0f;
                              return {};
                            });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return ActionResponse{};
}

}  // namespace

Result<ActionResponse> handle_action(Balance& balance, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          // A failure from apply_set_config is returned unchanged, without marking
                          // the balance changed.
                          auto ok = simulated::apply_set_config(balance.inner, a.command.base,
                                                                [](Live& live) { live.grams = 0.0f; });
                          if (!ok) return std::unexpected(std::move(ok.error()));
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetSimParams& a) -> Result<ActionResponse> {
                          // The result of set_sim_params is dropped; the reply carries no message.
                          balance.set_sim_params(kx_types::device::into_sim_params(a.command));
                          return ActionResponse{};
                        },
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          // Balance::handle_action answers UpdateRecord before dispatching, so
                          // this branch is reached only when this function is called some other
                          // way.
                          if (a.record) balance.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::Tare& a) { return zero_channels(balance, a.command); },
                        [&](const action::Zero& a) { return zero_channels(balance, a.command); },
                    },
                    action.value);
}

kx_types::device::UpdateResponse update(Balance& balance, const common::interface::InterfaceMessage& message) {
  if (const auto* tick = std::get_if<common::interface::InterfaceMessage::Sim>(&message.value)) {
    // Only a Sim tick moves the readings, at the tick's own time; wire frames to a simulated
    // balance return an empty response rather than an error.
    simulated::tick(balance.inner, tick->at, sim_values);
  }
  return {};
}

}  // namespace kx_devices::balance::types::sim
