#pragma once
// The actions a peristaltic pump takes, read from a JSON device action by its present
// configuration: SetConfig and SetCalibration take the form of the configuration's family.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/set_config.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-devices/src/pump/common/actions.h"
#include "kx-core/kx-devices/src/pump/peristaltic/records.h"

namespace kx_devices::pump::peristaltic::action {

namespace protocol = kx_protocol::command;

using SimSetConfig = common::action::Action<common::action::SetConfigActionCommand<
    std::optional<protocol::pump::peristaltic::stat::Commands>, std::optional<nlohmann::json>>>;  // 0, Sim
using MasterFlexSetConfig = common::action::Action<common::action::SetConfigActionCommand<
    protocol::pump::peristaltic::stat::Commands,
    protocol::types::pump::peristaltic::masterflex::scaling::Commands>>;  // 0, MasterFlex
using KestrixSetConfig = common::action::Action<common::action::SetConfigActionCommand<
    protocol::pump::peristaltic::stat::Commands, protocol::types::pump::peristaltic::kestrix::scaling::Commands>>;  // 0, Kestrix
using pump::action::ChangeSpeed;
using pump::action::Start;
using pump::action::Stop;
using pump::action::UpdateRecord;
using MasterFlexSetCalibration = common::action::Action<common::action::commands::MasterflexSetCalibration>;  // 8
// 8 on the stepper-motor board. Its per-channel list has the stop list's type, so it is wrapped
// to stay a case of its own.
struct KestrixSetCalibration {
  common::action::Action<common::action::commands::KestrixCalcFrequency> action;
};

struct Action {
  std::variant<SimSetConfig, MasterFlexSetConfig, KestrixSetConfig, UpdateRecord, Start, Stop, ChangeSpeed,
               MasterFlexSetCalibration, KestrixSetCalibration>
      value;
};

// The action by its "action" number and the configuration; any other number, or none, is
// "Invalid Action: " with the action; a command that does not read is "Invalid Action: " with the
// action and the reader's error.
common::error::Result<Action> from_json(const Config& config, const nlohmann::json& action);

// From the action alone (a filtration device's pumps): UpdateRecord, Start, Stop and ChangeSpeed,
// whose records are the same in every configuration; any other number is refused as above.
common::error::Result<Action> from_json(const nlohmann::json& action);

// How an action shows in a refusal: its record as compact JSON.
std::string debug_text(const Action& action);

}  // namespace kx_devices::pump::peristaltic::action

KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::action::SimSetConfig);
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::action::MasterFlexSetConfig);
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::action::KestrixSetConfig);
KX_JSON_COMPILED_ONCE(kx_devices::pump::peristaltic::action::MasterFlexSetCalibration);
