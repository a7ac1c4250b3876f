/*
 * Carries out the start, stop and change-speed actions and takes in the start and stop echoes for
 * the board families of the peristaltic pump, with a `Family` value saying how they differ.
 * Actions go out through `send` to `pump.inner.base`. Lists are first cut to `pump.size()` when
 * `family.cut_lists` is set. Only `start` changes pump state, and only after its frame was sent.
 * Echoes are decoded from the frame and handed to the pump's own update methods. `refused` builds
 * the error a family returns for an action that belongs to the other family.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/types/board.h"

namespace kx_devices::pump::peristaltic::types::board {

namespace id = kx_protocol::command::id;

Result<ActionResponse> start(Pump& pump, const action::Start& action, const Family& family) {
  // Works on a copy, so a refused entry or a failed send leaves `pump.inner.live` exactly as it
  // was.
  auto live = pump.inner.live;
  if (auto ok = apply_start(pump.inner.config, live, pump.inner.emulated, action.command.commands); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto& commands = action.command.commands;
  // When the family cuts lists, entries past `pump.size()` channels are dropped before encoding;
  // otherwise the list goes out as given.
  auto sent = family.cut_lists ? send(pump.inner.base, cut_to(commands, pump.size()), action.device_id, id::pump::START)
                               : send(pump.inner.base, commands, action.device_id, id::pump::START);
  // The validated copy replaces the live list only after the frame went out; an error from `send`
  // is returned with the old list kept.
  if (sent) pump.inner.live = std::move(live);
  return sent;
}

Result<ActionResponse> stop(Pump& pump, const action::Stop& action, const Family& family) {
  const auto& commands = action.command.commands;
  if (family.cut_lists) return send(pump.inner.base, cut_to(commands, pump.size()), action.device_id, id::pump::STOP);
  return send(pump.inner.base, commands, action.device_id, id::pump::STOP);
}

Result<ActionResponse> change_speed(Pump& pump, const action::ChangeSpeed& action, const Family& family) {
  const auto& commands = action.command.commands;
  if (family.cut_lists) {
    return send(pump.inner.base, cut_to(commands, pump.size()), action.device_id, id::pump::CHANGE_SPEED);
  }
  return send(pump.inner.base, commands, action.device_id, id::pump::CHANGE_SPEED);
}

// For example, family "Kestrix", what "set_config" gives "Invalid Kestrix set_config command "
// followed by the action's debug text.
common::error::Error refused(const Family& family, std::string_view what, const action::Action& action) {
  return common::error::Error{common::action::error::invalid_action(
      std::string("Invalid ") + std::string(family.name) + " " + std::string(what) + " command " +
      action::debug_text(action))};
}

Result<UpdateResponse> start_echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto echo = decode<kx_protocol::command::pump::start::Commands>(frame);
  if (!echo) return std::unexpected(std::move(echo.error()));
  // A failed decode or a refused entry returns that error; entries applied before the refused one
  // stay applied.
  if (auto ok = pump.update_from_start_action_command(*echo); !ok) return std::unexpected(std::move(ok.error()));
  // An echo reports its own command id and is not flagged as a change.
  return UpdateResponse{std::nullopt, id::pump::START, false};
}

Result<UpdateResponse> stop_echo(Pump& pump, const kx_protocol::protocol::v1::CommandV1& frame) {
  auto echo = decode<kx_protocol::command::pump::stop::Commands>(frame);
  if (!echo) return std::unexpected(std::move(echo.error()));
  if (auto ok = pump.update_from_stop_action_command(*echo); !ok) return std::unexpected(std::move(ok.error()));
  return UpdateResponse{std::nullopt, id::pump::STOP, false};
}

}  // namespace kx_devices::pump::peristaltic::types::board
