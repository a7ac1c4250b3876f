#pragma once
// The actions a temperature probe takes, read from a JSON device action.

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/action/sim_params.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-protocol/command/sensor/temperature.h"

namespace kx_devices::temperature {
class TemperatureProbe;
}

namespace kx_devices::temperature::action {

// "stat": per channel an optional icon, minimum and maximum.
using SetConfigCommand = common::action::SetConfigActionCommand<
    std::optional<kx_protocol::command::temperature::stat::Commands>, std::optional<nlohmann::json>>;
using SetConfig = common::action::Action<SetConfigCommand>;                         // 0
using SetSimParams = common::action::Action<common::action::SetSimParamsCommand>;  // 1
using UpdateRecord = common::action::Action<common::action::NoCommand>;            // 2

struct Action {
  std::variant<SetConfig, SetSimParams, UpdateRecord> value;
};

// Any other "action" number, or none: "Invalid Action: " with the action.
common::error::Result<Action> from_json(const TemperatureProbe& probe, const nlohmann::json& action);

}  // namespace kx_devices::temperature::action
