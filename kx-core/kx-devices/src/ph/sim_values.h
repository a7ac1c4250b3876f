#pragma once
// The pH probe's simulated value and its simulation parameters.

#include <array>

#include "kx-core/kx-devices/src/lib/simulated_values.h"
#include "kx-core/kx-devices/src/ph/records.h"

namespace kx_devices::ph {

inline constexpr std::array<simulated::Value<Live, Emulated>, 1> sim_values{{
    {" value (pH)", " ROC (pH/s)", " noise (pH)", "value", "roc", "noise", &Live::value, &Emulated::signal},
}};

}  // namespace kx_devices::ph
