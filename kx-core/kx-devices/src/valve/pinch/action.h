#pragma once
// The actions a pinch valve takes, read from a JSON device action.

#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::valve::pinch {
class PinchValve;
}

namespace kx_devices::valve::pinch::action {

using SetConfig = common::action::Action<common::action::CommonSetConfig>;                    // 0
using UpdateRecord = common::action::Action<common::action::NoCommand>;                       // 2
using SetPosition = common::action::Action<common::action::commands::PinchValveSetPosition>;  // 6

struct Action {
  std::variant<SetConfig, UpdateRecord, SetPosition> value;
};

// With the valve: every action it takes; its configuration decides what a SetConfig does.
common::error::Result<Action> from_json(const PinchValve& valve, const nlohmann::json& action);

// From the action alone (a filtration device's pinch valve): UpdateRecord and SetPosition.
common::error::Result<Action> from_json(const nlohmann::json& action);

}  // namespace kx_devices::valve::pinch::action
