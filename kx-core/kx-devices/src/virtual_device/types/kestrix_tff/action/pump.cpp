/*
 * Maps a pump child's actions onto the controller's per-pump slots, with the position picking the
 * slot. SetConfig goes into a set-config entry. Start, Stop and ChangeSpeed go into a pump entry
 * of a controller action, in the Run or Stop form. Each takes only the first channel's entry of
 * the action, and an action with no usable entry sends nothing. SetCalibration and UpdateRecord
 * are refused, as is any other configuration form that reaches this handler.
 */
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/pump.h"

#include <fmt/format.h>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/action/refusal.h"
#include "kx-core/kx-devices/src/virtual_device/types/kestrix_tff/wire.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace kx_devices::virtual_device::types::kestrix_tff::action::pump {

namespace {

namespace id = kx_protocol::command::id;
namespace tff = kx_protocol::command::types::systems::tff;
namespace peristaltic = ::kx_devices::pump::peristaltic::action;
using common::error::Result;
using kx_types::device::ActionResponse;

// First-channel value that asks for a stop; any other value, or none, sends nothing.
constexpr std::uint8_t stop_requested = 1;

// The first channel's entry of a per-channel list: a pump child has one channel, so later
// entries are not the controller's business.
template <class List>
auto first_entry(const List& list) -> std::optional<typename List::Entry> {
  if (list.entries.empty()) return std::nullopt;
  // Only the first entry is returned; any further entries are ignored.
  return list.entries.front();
}

Result<ActionResponse> send_action(const common::device::DeviceBase& controller, std::uint8_t position,
                                   tff::action::PumpAction entry) {
  tff::action::Commands commands;
  // position counts from 1, so position 1 fills slot 0; the other pumps' slots keep their
  // defaults.
  commands.pumps[position - 1] = std::move(entry);
  return send_to_controller(controller, id::tff::ACTION, commands);
}

Result<ActionResponse> set_config(const common::device::DeviceBase& controller, std::uint8_t position,
                                  const peristaltic::MasterFlexSetConfig& action) {
  // A name controller_name cannot convert fails the action before anything is sent.
  auto name = controller_name(action.command.base.name);
  if (!name) return std::unexpected(std::move(name.error()));
  tff::set_config::PumpSetConfig entry;
  entry.name = *name;
  // stat and scaling each take the first entry of their list, or none when the list is empty.
  entry.stat = first_entry(action.command.stat);
  entry.scaling = first_entry(action.command.config);
  tff::set_config::Commands commands;
  // Only this pump's slot of the set-config is filled.
  commands.pumps[position - 1] = std::move(entry);
  return send_to_controller(controller, id::SET_CONFIG, commands);
}

Result<ActionResponse> change_speed(const common::device::DeviceBase& controller, std::uint8_t position,
                                    const peristaltic::ChangeSpeed& action) {
  const auto speed = first_entry(action.command.commands);
  // A ChangeSpeed without entries succeeds with an empty response and sends nothing.
  if (!speed) return ActionResponse{};
  kx_protocol::command::pump::start::Command start;
  start.mode = 0;
  // Mode and direction are fixed; only the rate units and value come from the action.
  start.direction = 0;
  start.rate_units = speed->rate_units;
  start.rate_value = speed->rate_value;
  return send_action(controller, position, {tff::action::PumpActionKind::Run, start});
}

}  // namespace

Result<ActionResponse> handle_action(const common::device::DeviceBase& controller, std::uint8_t position,
                                     const peristaltic::Action& action) {
  return std::visit(
      common::types::Overloaded{
          [&](const peristaltic::MasterFlexSetConfig& a) { return set_config(controller, position, a); },
          [&](const peristaltic::Start& a) {
            // A Start without entries still sends Run, with no start command in the entry.
            return send_action(controller, position,
                               {tff::action::PumpActionKind::Run, first_entry(a.command.commands)});
          },
          [&](const peristaltic::Stop& a) -> Result<ActionResponse> {
            // An empty first entry never equals 1: entries {1} send Stop, while {0} or {} return
            // an empty response.
            if (first_entry(a.command.commands) != stop_requested) return ActionResponse{};
            return send_action(controller, position, {tff::action::PumpActionKind::Stop, std::nullopt});
          },
          [&](const peristaltic::ChangeSpeed& a) { return change_speed(controller, position, a); },
          [&](const peristaltic::MasterFlexSetCalibration& a) -> Result<ActionResponse> {
            // The refusal names the position and carries the action as compact JSON text.
            return std::unexpected(common::error::Error{common::action::error::invalid_action(
                fmt::format("Invalid MasterFlex pump {} set_calibration command {}", position,
                            kx_json::compact_text(common::action::to_json_value(a))))});
          },
          [&](const peristaltic::UpdateRecord& a) -> Result<ActionResponse> { return std::unexpected(refused(a)); },
          // The other configurations' forms are never read for a pump child.
          [&](const auto&) -> Result<ActionResponse> {
            // Any other configuration form is refused with the action's debug text.
            return std::unexpected(common::error::Error{
                common::action::error::invalid_action(peristaltic::debug_text(action))});
          },
      },
      action.value);
}

}  // namespace kx_devices::virtual_device::types::kestrix_tff::action::pump
