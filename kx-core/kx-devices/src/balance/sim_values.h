#pragma once
// The balance's simulated value, its simulation parameters and its units.

#include <array>

#include "kx-core/kx-devices/src/balance/records.h"
#include "kx-core/kx-devices/src/lib/simulated_values.h"

namespace kx_devices::balance {

inline constexpr std::array<simulated::Value<Live, Emulated>, 1> sim_values{{
    {" value (g)", " ROC (g/s)", " noise (g)", "value", "roc", "noise", &Live::grams, &Emulated::signal},
}};

// Grams per unit, by the unit code of status frames and accessors: gram, ounce, pound, kilogram,
// carat, newton.
inline constexpr std::array<float, 6> grams_per_unit{1.0f, 28.34952f, 453.59238f, 1000.0f, 0.2f, 101.9716f};

}  // namespace kx_devices::balance
