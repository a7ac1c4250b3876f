#pragma once

#include <array>
#include <optional>
#include <vector>

namespace common::action {

// One channel's new simulated value, rate of change and noise, each optional; in JSON an array
// of exactly three numbers or nulls.
using SetSimParamCommandT = std::array<std::optional<float>, 3>;

// The SetSimParams command: one optional entry per channel; an absent entry leaves that channel.
using SetSimParamsCommand = std::vector<std::optional<SetSimParamCommandT>>;

}  // namespace common::action
