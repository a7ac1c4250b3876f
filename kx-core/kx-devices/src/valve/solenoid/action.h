#pragma once
// The actions a solenoid valve takes, read from a JSON device action.

#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::valve::solenoid {
class SolenoidValve;
}

namespace kx_devices::valve::solenoid::action {

using SetConfig = common::action::Action<common::action::CommonSetConfig>;            // 0
using UpdateRecord = common::action::Action<common::action::NoCommand>;                // 2
using SetPosition = common::action::Action<common::action::commands::SolenoidValveSetPosition>;  // 6

struct Action {
  std::variant<SetConfig, UpdateRecord, SetPosition> value;
};

// Any other "action" number, or none: "Invalid Action: " with the action.
common::error::Result<Action> from_json(const SolenoidValve& valve, const nlohmann::json& action);

}  // namespace kx_devices::valve::solenoid::action
