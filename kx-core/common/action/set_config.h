#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/common/action/device_base_data.h"

namespace common::action {

// The command of a SetConfig action: the identity change, the kind's static settings and its
// configuration. Which pair of types a kind uses is the device model's choice.
template <class Stat, class Config>
struct SetConfigActionCommand {
  DeviceBaseData base;
  Stat stat{};
  Config config{};

  friend bool operator==(const SetConfigActionCommand&, const SetConfigActionCommand&) = default;
};

// The set-config record of the kinds without settings of their own: "stat" and "config" are
// optional JSON values that nothing reads.
using CommonSetConfig = SetConfigActionCommand<std::optional<nlohmann::json>, std::optional<nlohmann::json>>;

}  // namespace common::action
