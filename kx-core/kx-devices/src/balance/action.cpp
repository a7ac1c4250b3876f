/*
 * Reads a JSON action for a balance into the Action variant by its "action" number. The
 * balance-taking overload handles SetConfig itself and passes every other number to the
 * action-only overload, so both paths agree on the rest. Any number neither handles is refused
 * with the whole action shown.
 */
#include "kx-core/kx-devices/src/balance/action.h"

#include "kx-core/common/action/action_json.h"
#include "kx-core/common/action/commands_json.h"
#include "kx-core/kx-devices/src/lib/read_action.h"

namespace kx_devices::balance::action {

using common::action::ActionCode;
using common::action::number_of;

common::error::Result<Action> from_json(const Balance&, const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  // SetConfig is checked before delegating because the action-only reader refuses it.
  if (*code == number_of(ActionCode::SetConfig)) return read_action<Action, SetConfig>(action);
  return from_json(action);
}

common::error::Result<Action> from_json(const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  switch (*code) {
    case number_of(ActionCode::SetSimParams): return read_action<Action, SetSimParams>(action);
    case number_of(ActionCode::UpdateRecord): return read_action<Action, UpdateRecord>(action);
    case number_of(ActionCode::Tare): return read_action<Action, Tare>(action);
    case number_of(ActionCode::Zero): return read_action<Action, Zero>(action);
    // Any number not listed is refused here, SetConfig included when this overload is called
    // directly.
    default: return std::unexpected(refused_action(action));
  }
}

}  // namespace kx_devices::balance::action
