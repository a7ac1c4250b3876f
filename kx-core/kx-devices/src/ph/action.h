#pragma once
// The actions a pH probe takes, read from a JSON device action.

#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/action/sim_params.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::ph {
class PhProbe;
}

namespace kx_devices::ph::action {

// The same record in both configurations; the probe's configuration decides what it does.
using SetConfig = common::action::Action<common::action::CommonSetConfig>;                    // 0
using SetSimParams = common::action::Action<common::action::SetSimParamsCommand>;             // 1
using UpdateRecord = common::action::Action<common::action::NoCommand>;                       // 2
using SetCalibration = common::action::Action<common::action::commands::PhSetCalibration>;    // 8

struct Action {
  std::variant<SetConfig, SetSimParams, UpdateRecord, SetCalibration> value;
};

// Any other "action" number, or none: "Invalid Action: " with the action.
common::error::Result<Action> from_json(const PhProbe& probe, const nlohmann::json& action);

}  // namespace kx_devices::ph::action
