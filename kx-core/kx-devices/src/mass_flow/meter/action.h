#pragma once
// The actions a mass flow meter takes, read from a JSON device action.

#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/action/sim_params.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::mass_flow::meter {
class MassFlowMeter;
}

namespace kx_devices::mass_flow::meter::action {

namespace set_config {
using SetConfig = common::action::Action<common::action::CommonSetConfig>;  // 0
}
using set_config::SetConfig;
using SetSimParams = common::action::Action<common::action::SetSimParamsCommand>;  // 1
using UpdateRecord = common::action::Action<common::action::NoCommand>;            // 2

struct Action {
  std::variant<SetConfig, SetSimParams, UpdateRecord> value;
};

// Any other "action" number, or none: "Invalid Action: " with the action.
common::error::Result<Action> from_json(const MassFlowMeter& meter, const nlohmann::json& action);

}  // namespace kx_devices::mass_flow::meter::action
