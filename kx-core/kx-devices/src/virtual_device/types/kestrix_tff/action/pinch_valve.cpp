/*
 * Maps the pinch valve child's actions onto controller commands. SetConfig becomes the valve part
 * of a controller set-config, carrying the name converted by controller_name. SetPosition becomes
 * a controller action whose valve entry is switched on and takes the first channel's position.
 * Record updates are refused with the action's JSON text.
 */
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/pinch_valve.h"

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/refusal.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/wire.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::pinch_valve {

namespace {

namespace id = kx_protocol::command::id;
namespace tff = kx_protocol::command::types::systems::tff;
namespace pinch = ::kx_devices::valve::pinch::action;
using common::error::Result;
using kx_types::device::ActionResponse;

}  // namespace

Result<ActionResponse> handle_action(const common::device::DeviceBase& controller, const pinch::Action& action) {
  return std::visit(
      common::types::Overloaded{
          [&](const pinch::SetConfig& a) -> Result<ActionResponse> {
            // A name that cannot be converted stops the action before any command is built.
            auto name = controller_name(a.command.base.name);
            if (!name) return std::unexpected(std::move(name.error()));
            tff::set_config::Commands commands;
            // Only the valve entry is filled; the pumps' and balances' parts keep their defaults.
            commands.pinch_valve = tff::set_config::PinchValveSetConfig{*name};
            return send_to_controller(controller, id::SET_CONFIG, commands);
          },
          [&](const pinch::SetPosition& a) {
            // The valve has one channel: later entries are not the controller's business.
            const auto& entries = a.command.commands.entries;
            tff::action::Commands commands;
            // The entry is marked true even when the action lists no channel, in which case it has
            // no position.
            commands.pinch_valve = tff::action::PinchValveAction{
                true, entries.empty() ? std::nullopt : entries.front()};
            return send_to_controller(controller, id::tff::ACTION, commands);
          },
          [&](const pinch::UpdateRecord& a) -> Result<ActionResponse> { return std::unexpected(refused(a)); },
      },
      action.value);
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::pinch_valve
