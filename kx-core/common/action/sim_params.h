#pragma once

#include <array>
#include <optional>
#include <vector>

namespace common::action {

// One channel's new simulated value, rate of change and noise, each optional; in JSON an array
// of exactly three numbers or nulls (a tuple struct: "tuple struct SetSimParamCommandT with 3
// elements" for a short one, "fewer elements in array" for a long one).
struct SetSimParamCommandT : std::array<std::optional<float>, 3> {
  friend bool operator==(const SetSimParamCommandT&, const SetSimParamCommandT&) = default;
};

// The SetSimParams command: one optional entry per channel; an absent entry leaves that channel.
using SetSimParamsCommand = std::vector<std::optional<SetSimParamCommandT>>;

}  // namespace common::action
