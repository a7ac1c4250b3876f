#pragma once
// The actions a pressure transducer takes, read from a JSON device action.

#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/action/sim_params.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::pressure::transducer {
class PressureTransducer;
}

namespace kx_devices::pressure::transducer::action {

using SetConfig = common::action::Action<common::action::CommonSetConfig>;                      // 0
using SetSimParams = common::action::Action<common::action::SetSimParamsCommand>;               // 1
using UpdateRecord = common::action::Action<common::action::NoCommand>;                         // 2
using Tare = common::action::Action<common::action::commands::PressureTransducerTare>;          // 7

struct Action {
  std::variant<SetConfig, SetSimParams, UpdateRecord, Tare> value;
};

// With the transducer: every action it takes; its configuration decides what a SetConfig does.
common::error::Result<Action> from_json(const PressureTransducer& transducer, const nlohmann::json& action);

// From the action alone (a filtration device's transducers): every action but SetConfig.
common::error::Result<Action> from_json(const nlohmann::json& action);

}  // namespace kx_devices::pressure::transducer::action
