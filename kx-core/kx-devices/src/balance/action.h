#pragma once
// The actions a balance takes, read from a JSON device action.

#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/set_config.h"
#include "kx-core/common/action/sim_params.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::balance {
class Balance;
}

namespace kx_devices::balance::action {

using SetConfig = common::action::Action<common::action::CommonSetConfig>;         // 0
using SetSimParams = common::action::Action<common::action::SetSimParamsCommand>;  // 1
using UpdateRecord = common::action::Action<common::action::NoCommand>;            // 2
// 7 and 11 carry the same per-channel list (1 asks for the operation on that channel).
struct Tare : common::action::Action<common::action::commands::BalanceTare> {};
struct Zero : common::action::Action<common::action::commands::BalanceTare> {};

struct Action {
  std::variant<SetConfig, SetSimParams, UpdateRecord, Tare, Zero> value;
};

// With the balance: every action it takes. The same record in both configurations; the
// balance's configuration decides what a SetConfig does.
common::error::Result<Action> from_json(const Balance& balance, const nlohmann::json& action);

// From the action alone (a filtration device's balances): every action but SetConfig, which
// needs the balance.
common::error::Result<Action> from_json(const nlohmann::json& action);

}  // namespace kx_devices::balance::action
