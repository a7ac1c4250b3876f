/*
 * Reads a test device action from the JSON action alone, by its "action" number. SetConfig is
 * taken without reading any command, UpdateRecord and SetRoc read their typed actions, and a
 * missing number or any other number fails.
 */
#include "kx-core/kx-devices/src/test_device/action.h"

#include "kx-core/common/action/action_json.h"
#include "kx-core/common/action/commands_json.h"
#include "kx-core/kx-devices/src/lib/read_action.h"

namespace kx_devices::test_device::action {

common::error::Result<Action> from_json(const nlohmann::json& action) {
  auto code = action_code(action);
  if (!code) return std::unexpected(std::move(code.error()));
  using common::action::ActionCode;
  using common::action::number_of;
  switch (*code) {
    case number_of(ActionCode::SetConfig): return Action{SetConfig{}};
    case number_of(ActionCode::UpdateRecord): return read_action<Action, UpdateRecord>(action);
    case number_of(ActionCode::SetRoc): return read_action<Action, SetRoc>(action);
    default: return std::unexpected(refused_action(action));
  }
}

}  // namespace kx_devices::test_device::action
