#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include "kx-core/common/action/set_config.h"
#include "kx-core/common/error/error.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"

namespace common::action {

// The set-config forms whose parts are free JSON.
using GenericSetConfigActionCommand = SetConfigActionCommand<std::optional<nlohmann::json>, std::optional<nlohmann::json>>;
using FreeSetConfigActionCommand = SetConfigActionCommand<nlohmann::json, nlohmann::json>;

// The name-only set_config command of the boards that take it; the size, the interface and the
// static and configuration parts are not sent. Fails only for a name the protocol cannot carry.
common::error::Result<kx_protocol::command::types::common::set_config::Commands> to_common_set_config(
    GenericSetConfigActionCommand command);

// The optical-density board's set_config command: the name, no stored configuration, and the
// calibration point update when "config" is an array that converts without error. A table that
// does not convert sends no update at all; the rest of the action goes on.
common::error::Result<kx_protocol::command::types::optical_density::kestrix::set_config::Commands> to_optical_density_set_config(
    FreeSetConfigActionCommand command);

}  // namespace common::action
