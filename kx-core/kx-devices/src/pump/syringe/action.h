#pragma once
// The actions a syringe pump takes, read from a JSON device action by its present
// configuration: SetConfig takes the TriContinent form on that pump, and a simulated pump takes
// Initialize and SetPlunger without reading their commands.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/set_config.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-devices/src/pump/common/actions.h"
#include "kx-core/kx-devices/src/pump/syringe/records.h"

namespace kx_devices::pump::syringe::action {

namespace protocol = kx_protocol::command;

using SimSetConfig = common::action::Action<common::action::SetConfigActionCommand<
    std::optional<protocol::pump::syringe::stat::Commands>, std::optional<nlohmann::json>>>;  // 0, Sim
using TriContinentSetConfig = common::action::Action<common::action::SetConfigActionCommand<
    protocol::pump::syringe::stat::Commands, protocol::types::pump::syringe::tricontinent::config::Commands>>;  // 0
using pump::action::ChangeSpeed;
using pump::action::Start;
using pump::action::Stop;
using pump::action::UpdateRecord;
using SetRotaryValvePosition = common::action::Action<common::action::commands::RotaryValveSetPosition>;  // 6
using Initialize = common::action::Action<common::action::commands::TricontinentInitialize>;              // 9
// 10 on a TriContinent pump. Its per-channel list has the stop list's type, so it is wrapped to
// stay a case of its own.
struct SetPlunger {
  common::action::Action<common::action::commands::TricontinentSetPlunger> action;
};
// Initialize (9) and SetPlunger (10) of a simulated pump: made from the number alone.
struct SimInitialize {
  common::action::Action<common::action::NoCommand> action;
};
struct SimSetPlunger {
  common::action::Action<common::action::NoCommand> action;
};

struct Action {
  std::variant<SimSetConfig, TriContinentSetConfig, UpdateRecord, Start, Stop, ChangeSpeed, SetRotaryValvePosition,
               Initialize, SetPlunger, SimInitialize, SimSetPlunger>
      value;
};

// The action by its "action" number and the configuration; any other number, or none, is
// "Invalid Action: " with the action; a command that does not read is "Invalid Action: " with the
// action and the reader's error.
common::error::Result<Action> from_json(const Config& config, const nlohmann::json& action);

// How an action shows in a refusal: its record as compact JSON.
std::string debug_text(const Action& action);

}  // namespace kx_devices::pump::syringe::action

KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::action::SimSetConfig);
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::action::TriContinentSetConfig);
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::action::SetRotaryValvePosition);
KX_JSON_COMPILED_ONCE(kx_devices::pump::syringe::action::Initialize);
