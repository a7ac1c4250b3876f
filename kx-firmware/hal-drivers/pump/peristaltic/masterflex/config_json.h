#pragma once
// The JSON record declarations of the Masterflex calibration records, for the readers and writers
// in config.cpp and for any record that nests them.

#include <string_view>
#include <tuple>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-protocol/command/json.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"

namespace hal_drivers::pump::peristaltic::masterflex::config {

// The eight calibration points under their keys, in the order both stored forms list them.
// (Qualified: the serial number's text type would also find the wire layer's `field`.)
template <class C>
constexpr auto calibration_point_fields() {
  return std::tuple{
      kx_json::field("rx_adc_ml_min_value_high", &C::rx_adc_ml_min_value_high),
      kx_json::field("rx_adc_ml_min_value_low", &C::rx_adc_ml_min_value_low),
      kx_json::field("rx_adc_read_value_high", &C::rx_adc_read_value_high),
      kx_json::field("rx_adc_read_value_low", &C::rx_adc_read_value_low),
      kx_json::field("tx_adc_ml_min_value_high", &C::tx_adc_ml_min_value_high),
      kx_json::field("tx_adc_ml_min_value_low", &C::tx_adc_ml_min_value_low),
      kx_json::field("tx_adc_write_value_high", &C::tx_adc_write_value_high),
      kx_json::field("tx_adc_write_value_low", &C::tx_adc_write_value_low),
  };
}

}  // namespace hal_drivers::pump::peristaltic::masterflex::config

template <>
struct kx_json::Record<hal_drivers::pump::peristaltic::masterflex::config::MioConfig> {
  using C = hal_drivers::pump::peristaltic::masterflex::config::MioConfig;
  static constexpr std::string_view name = "MioConfig";
  static constexpr auto fields = std::tuple_cat(
      hal_drivers::pump::peristaltic::masterflex::config::calibration_point_fields<C>(),
      std::tuple{
          kx_json::field("rx_offset_adc", &C::rx_offset_adc),
          kx_json::field("rx_offset_ml_min", &C::rx_offset_ml_min),
          kx_json::field("rx_slope_ml_min_per_adc", &C::rx_slope_ml_min_per_adc),
          kx_json::field("tx_offset_adc", &C::tx_offset_adc),
          kx_json::field("tx_offset_ml_min", &C::tx_offset_ml_min),
          kx_json::field("tx_slope_ml_min_per_adc", &C::tx_slope_ml_min_per_adc),
      });
};
KX_JSON_COMPILED_ONCE(hal_drivers::pump::peristaltic::masterflex::config::MioConfig);

template <>
struct kx_json::Record<hal_drivers::pump::peristaltic::masterflex::config::MixedSignalConfig> {
  using C = hal_drivers::pump::peristaltic::masterflex::config::MixedSignalConfig;
  static constexpr std::string_view name = "MixedSignalConfig";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{kx_json::field("masterflex_sn", &C::masterflex_sn)},
                     hal_drivers::pump::peristaltic::masterflex::config::calibration_point_fields<C>());
};
KX_JSON_COMPILED_ONCE(hal_drivers::pump::peristaltic::masterflex::config::MixedSignalConfig);
