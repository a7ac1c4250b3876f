#pragma once
// The actions a test device takes, read from a JSON device action alone (its configuration plays
// no part).

#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "kx-core/common/action/action.h"
#include "kx-core/common/action/commands.h"
#include "kx-core/common/error/error.h"

namespace kx_devices::test_device::action {

// 0: taken without reading the action any further.
struct SetConfig {
  friend bool operator==(const SetConfig&, const SetConfig&) = default;
};
using UpdateRecord = common::action::Action<common::action::NoCommand>;                // 2
using SetRoc = common::action::Action<common::action::commands::TestDeviceSetRoc>;     // 65536

struct Action {
  std::variant<SetConfig, UpdateRecord, SetRoc> value;
};

// Any other "action" number (12 among them), or none: "Invalid Action: " with the action.
common::error::Result<Action> from_json(const nlohmann::json& action);

}  // namespace kx_devices::test_device::action
