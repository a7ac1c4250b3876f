#pragma once
// The actions both pump kinds read with the same command record; each kind's action reader
// (its action.h) chooses among them and its own.

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/action/commands_json.h"

namespace kx_devices::pump::action {

using UpdateRecord = common::action::Action<common::action::NoCommand>;              // 2
using Start = common::action::Action<common::action::commands::PumpStart>;             // 3
using Stop = common::action::Action<common::action::commands::PumpStop>;               // 4
using ChangeSpeed = common::action::Action<common::action::commands::PumpChangeSpeed>;  // 5

}  // namespace kx_devices::pump::action

KX_JSON_COMPILED_ONCE(kx_devices::pump::action::Start);
KX_JSON_COMPILED_ONCE(kx_devices::pump::action::Stop);
KX_JSON_COMPILED_ONCE(kx_devices::pump::action::ChangeSpeed);
