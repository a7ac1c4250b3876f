#pragma once

// Per-channel calibration of a pump head of the six-motor board.

#include <cstddef>
#include <string>

namespace hal_drivers::pump::peristaltic::wkx::config {

inline constexpr std::size_t kMaxTubingMaterialBytes = 24;

struct WkxConfig {
  float rev_per_ml = 24.0F;          // pump head revolutions per millilitre
  float frequency_scaling = 1.21F;   // stored and reported only
  float tubing_length_mm = 300.0F;   // stored and reported only
  float tubing_id_mm = 1.0F;         // tubing inner diameter; stored and reported only
  std::string tubing_material;       // at most 24 bytes; kept in the configuration JSON only

  friend bool operator==(const WkxConfig&, const WkxConfig&) = default;
};

// The JSON form ({"rev_per_ml", "frequency_scaling", "tubing_length_mm", "tubing_id_mm",
// "tubing_material"}, all five required when read) is declared in config_json.h.

}  // namespace hal_drivers::pump::peristaltic::wkx::config
