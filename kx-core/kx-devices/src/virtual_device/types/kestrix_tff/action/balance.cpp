/*
 * Maps the balance child's actions onto controller commands. SetConfig is sent as the balance part
 * of the controller's set-config, carrying the name converted by controller_name. Tare and Zero
 * are sent as one controller action that sets one flag for each channel that asks for it.
 * Simulation parameters and record updates are refused with the action's JSON text.
 */
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/balance.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/refusal.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/wire.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::balance {

namespace {

namespace id = kx_protocol::command::id;
namespace tff = kx_protocol::command::types::systems::tff;
namespace balances = ::kx_devices::balance::action;
using common::error::Result;
using kx_types::device::ActionResponse;

// Channel entry value meaning that channel asks for a tare or zero.
constexpr std::uint8_t operation_requested = 1;

// Tare (false) or zero (true) for each of the first three channels that asks for it.
Result<ActionResponse> tare_or_zero(const common::device::DeviceBase& controller,
                                    const common::action::commands::BalanceTare& command, bool zero) {
  tff::action::Commands commands;
  const auto& entries = command.commands.entries;
  // The loop stops at the shorter of the controller's balance slots and the action's entries. With
  // entries {1, 0, 1} and zero true, slots 0 and 2 become true and slot 1 keeps its default.
  for (std::size_t i = 0; i < commands.balances.size() && i < entries.size(); ++i) {
    if (entries[i] == operation_requested) commands.balances[i] = zero;
  }
  // Sent even when no entry asks, in which case every balance slot keeps its default.
  return send_to_controller(controller, id::tff::ACTION, commands);
}

}  // namespace

Result<ActionResponse> handle_action(const common::device::DeviceBase& controller, const balances::Action& action) {
  return std::visit(
      common::types::Overloaded{
          [&](const balances::SetConfig& a) -> Result<ActionResponse> {
            // A name controller_name cannot convert fails the action before anything is sent.
            auto name = controller_name(a.command.base.name);
            if (!name) return std::unexpected(std::move(name.error()));
            // The balances' own part of the controller's set-config.
            tff::set_config::Commands commands;
            // Only the balance entry of the set-config is filled; the other children's entries
            // keep their defaults.
            commands.balance = tff::set_config::BalanceSetConfig{*name};
            return send_to_controller(controller, id::SET_CONFIG, commands);
          },
          [&](const balances::Tare& a) { return tare_or_zero(controller, a.command, false); },
          [&](const balances::Zero& a) { return tare_or_zero(controller, a.command, true); },
          [&](const balances::SetSimParams& a) -> Result<ActionResponse> { return std::unexpected(refused(a)); },
          [&](const balances::UpdateRecord& a) -> Result<ActionResponse> { return std::unexpected(refused(a)); },
      },
      action.value);
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::balance
