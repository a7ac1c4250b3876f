/*
 * Turns a JSON device action into a temperature probe Action by its "action" number. A missing or
 * unreadable number passes its error on, each of the three known numbers reads its own typed
 * action, and every other number is refused.
 */
#include "kx-core/kx-devices/src/temperature/action.h"

#include "kx-core/common/action/action_json.h"
#include "kx-core/kx-protocol/command/json.h"
#include "kx-core/kx-devices/src/lib/read_action.h"

namespace kx_devices::temperature::action {

common::error::Result<Action> from_json(const TemperatureProbe&, const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  using common::action::ActionCode;
  using common::action::number_of;
  switch (*code) {
    case number_of(ActionCode::SetConfig): return read_action<Action, SetConfig>(action);
    case number_of(ActionCode::SetSimParams): return read_action<Action, SetSimParams>(action);
    case number_of(ActionCode::UpdateRecord): return read_action<Action, UpdateRecord>(action);
    default: return std::unexpected(refused_action(action));
  }
}

}  // namespace kx_devices::temperature::action
