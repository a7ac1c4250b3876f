/*
 * Calibration maths for the pump's analog flow interface: for each direction, two points pairing a
 * flow in ml/min with an ADC count give a slope and two offsets. Every conversion runs init first.
 * init swaps non-finite points for fallbacks and recomputes all six derived values unless each one
 * is already set. take_points and scaling_entry copy the eight points to and from a scaling entry
 * through one table. The rest converts configs to and from JSON and renders them for logs.
 */
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"

#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config_json.h"

namespace hal_drivers::pump::peristaltic::masterflex::config {

namespace {

// Each calibration point with the value used when the stored one is not finite and the scaling
// entry's field that carries it.
struct CalibrationPoint {
  float MioConfig::*point;
  float fallback;
  std::optional<float> ScalingEntry::*entry;
};

// One row per calibration point drives init, take_points and scaling_entry alike, so a new point
// needs only a new row here.
constexpr std::array<CalibrationPoint, 8> kPoints{{
    {&MioConfig::rx_adc_ml_min_value_high, fallback::rx_adc_ml_min_value_high, &ScalingEntry::rx_adc_ml_min_value_high},
    {&MioConfig::rx_adc_ml_min_value_low, fallback::rx_adc_ml_min_value_low, &ScalingEntry::rx_adc_ml_min_value_low},
    {&MioConfig::rx_adc_read_value_high, fallback::rx_adc_read_value_high, &ScalingEntry::rx_adc_read_value_high},
    {&MioConfig::rx_adc_read_value_low, fallback::rx_adc_read_value_low, &ScalingEntry::rx_adc_read_value_low},
    {&MioConfig::tx_adc_ml_min_value_high, fallback::tx_adc_ml_min_value_high, &ScalingEntry::tx_adc_ml_min_value_high},
    {&MioConfig::tx_adc_ml_min_value_low, fallback::tx_adc_ml_min_value_low, &ScalingEntry::tx_adc_ml_min_value_low},
    {&MioConfig::tx_adc_write_value_high, fallback::tx_adc_write_value_high, &ScalingEntry::tx_adc_write_value_high},
    {&MioConfig::tx_adc_write_value_low, fallback::tx_adc_write_value_low, &ScalingEntry::tx_adc_write_value_low},
}};

// If any one of these is unset, init recomputes all six.
constexpr std::array<std::optional<float> MioConfig::*, 6> kDerived{
    &MioConfig::rx_offset_adc, &MioConfig::rx_offset_ml_min, &MioConfig::rx_slope_ml_min_per_adc,
    &MioConfig::tx_offset_adc, &MioConfig::tx_offset_ml_min, &MioConfig::tx_slope_ml_min_per_adc,
};

template <class T>
std::string debug_value(const T& value) {
  return fmt::format("{}", value);
}
// More specialized than the overload above, so optional fields print as Some(x) or None.
template <class T>
std::string debug_value(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

void calc_vals(MioConfig& c) {
  // Example: 100 ml/min at count 4400 and 10 ml/min at count 800 give a slope of 90 / 3600 =
  // 0.025.
  const float rx_slope = (c.rx_adc_ml_min_value_high - c.rx_adc_ml_min_value_low) /
                         (c.rx_adc_read_value_high - c.rx_adc_read_value_low);
  c.rx_slope_ml_min_per_adc = rx_slope;
  // The flow at count zero, with the example numbers: 100 - 4400 * 0.025 = -10 ml/min.
  c.rx_offset_ml_min = c.rx_adc_ml_min_value_high - c.rx_adc_read_value_high * rx_slope;
  // The count at zero flow, with the example numbers: 800 - 10 / 0.025 = 400, and indeed -10 +
  // 0.025 * 400 = 0.
  c.rx_offset_adc = c.rx_adc_read_value_low - c.rx_adc_ml_min_value_low / rx_slope;

  const float tx_slope = (c.tx_adc_ml_min_value_high - c.tx_adc_ml_min_value_low) /
                         (c.tx_adc_write_value_high - c.tx_adc_write_value_low);
  c.tx_slope_ml_min_per_adc = tx_slope;
  c.tx_offset_ml_min = c.tx_adc_ml_min_value_high - c.tx_adc_write_value_high * tx_slope;
  c.tx_offset_adc = c.tx_adc_write_value_low - c.tx_adc_ml_min_value_low / tx_slope;
}

void init(MioConfig& c) {
  for (const auto& p : kPoints) {
    // NaN and infinities are replaced; finite points are kept as they are.
    if (!std::isfinite(c.*p.point)) c.*p.point = p.fallback;
  }
  bool all_derived = true;
  for (const auto derived : kDerived) all_derived = all_derived && (c.*derived).has_value();
  // When all six derived values are present, they are kept and not recomputed from the points.
  if (!all_derived) calc_vals(c);
}

void take_points(MioConfig& config, const ScalingEntry& entry) {
  for (const auto& p : kPoints) {
    // An absent entry field leaves the current point unchanged.
    if (entry.*p.entry) config.*p.point = *(entry.*p.entry);
  }
}

ScalingEntry scaling_entry(const MioConfig& config) {
  ScalingEntry entry;
  for (const auto& p : kPoints) entry.*p.entry = config.*p.point;
  return entry;
}

std::uint16_t saturate_to_u16(float value) {
  // NaN and non-positive values give 0, values at or above 65535 give 65535, and the rest
  // truncate, so 1234.9 gives 1234.
  if (std::isnan(value) || value <= 0.0F) return 0;
  if (value >= 65535.0F) return 65535;
  return static_cast<std::uint16_t>(value);
}

unsigned __int128 saturate_to_u128(double value) {
  constexpr auto kMax = std::numeric_limits<unsigned __int128>::max();
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^128 is exactly representable as a double; everything at or above it saturates.
  if (value >= 340282366920938463463374607431768211456.0) return kMax;
  // Truncates toward zero, e.g. 2400000.7 gives 2400000.
  return static_cast<unsigned __int128>(value);
}

std::uint16_t get_rx_adc_offset(MioConfig& c) {
  init(c);
  return saturate_to_u16(c.rx_offset_adc.value_or(0.0F));
}

std::uint16_t ml_min_to_tx_adc(MioConfig& c, float ml_min) {
  init(c);
  // With the example numbers applied to tx, 50 ml/min gives 400 + 50 / 0.025 = 2400.
  return saturate_to_u16(*c.tx_offset_adc + ml_min / *c.tx_slope_ml_min_per_adc);
}

float rx_adc_to_ml_min(MioConfig& c, std::uint16_t adc_count) {
  init(c);
  // With the example numbers applied to rx, count 2400 gives -10 + 0.025 * 2400 = 50 ml/min.
  return *c.rx_offset_ml_min + *c.rx_slope_ml_min_per_adc * static_cast<float>(adc_count);
}

unsigned __int128 ml_to_accumulator_target(MioConfig& c, double ml) {
  init(c);
  const double per_ml = 1.0 / static_cast<double>(*c.rx_slope_ml_min_per_adc);
  // With slope 0.025, per_ml is 40, and 1 ml gives 40 * 1 * 60000 = 2,400,000.
  return saturate_to_u128(per_ml * ml * 60000.0);
}

nlohmann::ordered_json to_json(const MioConfig& config) { return kx_json::to_value(config); }

kx_json::Result<MioConfig> mio_config_from_json(const nlohmann::ordered_json& value) {
  return kx_json::from_value<MioConfig>(value);
}

// The fields by their JSON keys, in declared order.
std::string debug_text(const MioConfig& c) {
  std::string out = "MioConfig { ";
  std::apply(
      [&](const auto&... field) {
        bool first = true;
        ((out += fmt::format("{}{}: {}", first ? "" : ", ", field.key, debug_value(c.*field.member)), first = false), ...);
      },
      kx_json::Record<MioConfig>::fields);
  return out + " }";
}

nlohmann::ordered_json to_json(const MixedSignalConfig& config) { return kx_json::to_value(config); }

kx_json::Result<MixedSignalConfig> mixed_signal_config_from_json(const nlohmann::ordered_json& value) {
  return kx_json::from_value<MixedSignalConfig>(value);
}

}  // namespace hal_drivers::pump::peristaltic::masterflex::config
