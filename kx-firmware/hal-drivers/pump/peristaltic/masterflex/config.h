#pragma once

// Two-point calibration of an analog (Masterflex) peristaltic pump: the straight lines between
// converter counts and millilitres per minute for the speed output (DAC) and the feedback input (ADC).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/error.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"

namespace hal_drivers::pump::peristaltic::masterflex::config {

// Counts and flows a pump falls back to when a stored calibration point is not a finite number.
namespace fallback {
inline constexpr float rx_adc_ml_min_value_high = 150.0F;
inline constexpr float rx_adc_ml_min_value_low = 7.6F;
inline constexpr float rx_adc_read_value_high = 3961.0F;
inline constexpr float rx_adc_read_value_low = 986.0F;
inline constexpr float tx_adc_ml_min_value_high = 150.0F;
inline constexpr float tx_adc_ml_min_value_low = 0.0F;
inline constexpr float tx_adc_write_value_high = 4000.0F;
inline constexpr float tx_adc_write_value_low = 1000.0F;
}  // namespace fallback

struct MioConfig {
  float rx_adc_ml_min_value_high = fallback::rx_adc_ml_min_value_high;
  float rx_adc_ml_min_value_low = fallback::rx_adc_ml_min_value_low;
  float rx_adc_read_value_high = fallback::rx_adc_read_value_high;
  float rx_adc_read_value_low = fallback::rx_adc_read_value_low;
  float tx_adc_ml_min_value_high = fallback::tx_adc_ml_min_value_high;
  float tx_adc_ml_min_value_low = fallback::tx_adc_ml_min_value_low;
  float tx_adc_write_value_high = fallback::tx_adc_write_value_high;
  float tx_adc_write_value_low = fallback::tx_adc_write_value_low;
  // Derived from the points above; kept as stored until calc_vals() runs.
  std::optional<float> rx_offset_adc;
  std::optional<float> rx_offset_ml_min;
  std::optional<float> rx_slope_ml_min_per_adc;
  std::optional<float> tx_offset_adc;
  std::optional<float> tx_offset_ml_min;
  std::optional<float> tx_slope_ml_min_per_adc;

  friend bool operator==(const MioConfig&, const MioConfig&) = default;
};

// Replaces non-finite calibration points by their fallbacks; derives the six values unless all
// six are already present.
void init(MioConfig& config);
// Recomputes the six derived values from the current calibration points.
void calc_vals(MioConfig& config);

std::uint16_t get_rx_adc_offset(MioConfig& config);
std::uint16_t ml_min_to_tx_adc(MioConfig& config, float ml_min);
float rx_adc_to_ml_min(MioConfig& config, std::uint16_t adc_count);
unsigned __int128 ml_to_accumulator_target(MioConfig& config, double ml);

// Saturating conversions used by the counts above: negative or NaN gives 0, too large the maximum.
std::uint16_t saturate_to_u16(float value);
unsigned __int128 saturate_to_u128(double value);

// JSON form (declared in config_json.h): an object with the fourteen keys in field order (derived
// values null when absent), or, when read, an array of the fourteen values in that order.
nlohmann::ordered_json to_json(const MioConfig& config);
kx_json::Result<MioConfig> mio_config_from_json(const nlohmann::ordered_json& value);
std::string debug_text(const MioConfig& config);

using ScalingEntry = kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Command;

// Takes over the calibration points a set-config's scaling entry gives; the others stay.
void take_points(MioConfig& config, const ScalingEntry& entry);
// The scaling entry that reports all eight calibration points (no serial number).
ScalingEntry scaling_entry(const MioConfig& config);

// The device model's stored form of the same calibration: the pump's serial number and the eight
// points, each optional. They are the very values the set-config's scaling entry carries to the
// pump, so the record is that entry; only its stored JSON form lists the keys in the order of
// the points above.
struct MixedSignalConfig : ScalingEntry {
  friend bool operator==(const MixedSignalConfig&, const MixedSignalConfig&) = default;
};

nlohmann::ordered_json to_json(const MixedSignalConfig& config);
kx_json::Result<MixedSignalConfig> mixed_signal_config_from_json(const nlohmann::ordered_json& value);

}  // namespace hal_drivers::pump::peristaltic::masterflex::config
