/*
 * Applies each solenoid valve action straight to the valve's in-memory state. A visit dispatches
 * on the parsed variant: positions are written by set_positions, and the name and channel count by
 * the shared apply_sim_set_config.
 */
#include "kx-core/kx-devices/src/valve/solenoid/types/sim/handle_action.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/set_config.h"

namespace kx_devices::valve::solenoid::types::sim {

namespace {

using kx_types::device::ActionResponse;
using kx_types::device::Result;

Result<ActionResponse> set_positions(SolenoidValve& valve, const action::SetPosition& action) {
  const auto& entries = action.command.commands.entries;
  auto& live = valve.inner.live;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The check comes before each write, so an over-long list writes the entries that fit and then
    // fails. For example, with 3 channels and 5 entries, channels 0 to 2 are set and InvalidIndex
    // reports 3.
    if (i >= live.size()) {
      return std::unexpected(
          common::error::Error{common::device::error::Error{common::device::error::InvalidIndex{live.size()}}});
    }
    // A null entry leaves its channel unchanged.
    if (entries[i]) live[i].position = *entries[i];
  }
  // The default response, not the changed marking that the other two actions return.
  return ActionResponse{};
}

}  // namespace

Result<ActionResponse> handle_action(SolenoidValve& valve, action::Action action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::UpdateRecord& a) -> Result<ActionResponse> {
                          if (a.record) valve.update_recordable(*a.record);
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetConfig& a) -> Result<ActionResponse> {
                          // Any failure from the shared routine is returned as it stands.
                          if (auto ok = apply_sim_set_config(valve.inner, a.command.base); !ok) {
                            return std::unexpected(std::move(ok.error()));
                          }
                          return ActionResponse{std::nullopt, true};
                        },
                        [&](const action::SetPosition& a) { return set_positions(valve, a); },
                    },
                    action.value);
}

}  // namespace kx_devices::valve::solenoid::types::sim
