#pragma once
// The optical-density probe's simulated values and their simulation parameters.

#include <array>

#include "kx-core/kx-devices/src/lib/simulated_values.h"
#include "kx-core/kx-devices/src/optical_density/records.h"

namespace kx_devices::optical_density {

using SimValue = simulated::Value<Live, Emulated>;

inline constexpr SimValue od_value{" OD", " OD ROC (1/s)", " OD noise", "od_value", "od_roc", "od_noise", &Live::od,
                                   &Emulated::od};
inline constexpr SimValue tx_value{" Tx (counts)", " Tx ROC (counts/s)", " Tx noise (counts)", "tx_value", "tx_roc",
                                   "tx_noise", &Live::transmitted, &Emulated::transmitted};
inline constexpr SimValue ninety_value{" 90° (counts)", " 90° ROC (counts/s)", " 90° noise (counts)", "90_value",
                                       "90_roc", "90_noise", &Live::ninety_deg, &Emulated::ninety_deg};
inline constexpr SimValue mc_value{" McFarland (units)", " McFarland ROC (units/s)", " McFarland noise (counts)",
                                   "mc_value", "mc_roc", "mc_noise", &Live::mcfarland, &Emulated::mcfarland};

// The order of the parameter list.
inline constexpr std::array<SimValue, 4> sim_params_order{od_value, tx_value, ninety_value, mc_value};
// The order a tick draws its noise in.
inline constexpr std::array<SimValue, 4> tick_order{od_value, mc_value, tx_value, ninety_value};

// The readings a simulated channel starts with.
inline void start_readings(Live& live) {
  live.od = 0.0f;
  live.transmitted = 120000.0f;
  live.ninety_deg = 120000.0f;
  live.mcfarland = 0.5f;
}

}  // namespace kx_devices::optical_density
