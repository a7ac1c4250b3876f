/*
 * Reads a JSON device action into the solenoid valve's Action variant, choosing the alternative by
 * its action number.
 */
#include "kx-core/kx-devices/src/valve/solenoid/action.h"

#include "kx-core/common/action/commands_json.h"
#include "kx-core/kx-devices/src/lib/action.h"

namespace kx_devices::valve::solenoid::action {

namespace {

template <class A>
common::error::Result<Action> read_as(const nlohmann::json& action) {
  // decltype(A::command) gives the payload type of each alias, so one template reads all three
  // kinds of action.
  auto read = to_action<decltype(A::command)>(action);
  if (!read) return std::unexpected(std::move(read.error()));
  return Action{std::move(*read)};
}

}  // namespace

common::error::Result<Action> from_json(const SolenoidValve&, const nlohmann::json& action) {
  auto code = action_code(action);
  // A missing or unreadable action number is returned unchanged as the error.
  if (!code) return std::unexpected(std::move(code.error()));
  using common::action::ActionCode;
  switch (*code) {
    case common::action::number_of(ActionCode::SetConfig): return read_as<SetConfig>(action);
    case common::action::number_of(ActionCode::UpdateRecord): return read_as<UpdateRecord>(action);
    case common::action::number_of(ActionCode::SetPosition): return read_as<SetPosition>(action);
    // Any number other than these three is refused, including numbers that other kinds accept.
    default: return std::unexpected(refused_action(action));
  }
}

}  // namespace kx_devices::valve::solenoid::action
