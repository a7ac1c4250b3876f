#pragma once

// Per-channel calibration of a pump head of the six-motor board.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

// {"rev_per_ml", "frequency_scaling", "tubing_length_mm", "tubing_id_mm", "tubing_material"}
nlohmann::ordered_json to_json(const WkxConfig& config);
// An object with all five keys, or an array of the five values in that order; the error text
// describes what could not be read.
std::expected<WkxConfig, std::string> wkx_config_from_json(const nlohmann::ordered_json& value);

}  // namespace hal_drivers::pump::peristaltic::wkx::config
