#pragma once
// The pressure transducer's simulated value, its simulation parameters and its units.

#include <array>

#include "kx-core/kx-devices/src/lib/simulated_values.h"
#include "kx-core/kx-devices/src/pressure/transducer/records.h"

namespace kx_devices::pressure::transducer {

inline constexpr std::array<simulated::Value<Live, Emulated>, 1> sim_values{{
    {" value (torr)", " ROC (torr/s)", " noise (torr)", "value", "roc", "noise", &Live::value, &Emulated::signal},
}};

// Unit codes 0 torr, 1 psi, 2 atm, 3 Pa, 4 bar. Status frames convert into torr with the first
// table, accessors out of torr with the second; they are not exact reciprocals, so a value read
// back in its own unit differs in the last digits.
inline constexpr std::array<float, 5> torr_per_unit{1.0f, 51.71493f, 760.0f, 0.007500617f, 750.0617f};
inline constexpr std::array<float, 5> units_per_torr{1.0f, 0.0193368f, 0.00131579f, 133.322f, 0.00133322f};

}  // namespace kx_devices::pressure::transducer
