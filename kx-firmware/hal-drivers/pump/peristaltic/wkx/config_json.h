#pragma once
// The JSON record declaration of a pump head's calibration, for the driver's configuration value.

#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-json/json.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/wkx/config.h"

namespace hal_drivers::pump::peristaltic::wkx::config {

// The tubing material is kept as a plain text but bounded like every fixed-capacity text:
// "invalid length 25, expected a string no more than 24 bytes long".
struct TubingMaterialCodec {
  using Bounded = kx_json::BoundedText<kMaxTubingMaterialBytes>;
  template <class S>
  static kx_json::Status read(S& source, std::string& out) {
    Bounded text;
    if (auto ok = kx_json::Codec<Bounded>::read(source, text); !ok) return ok;
    out = text.str();
    return {};
  }
  template <class W>
  static void write(W& sink, const std::string& value) { sink.string(value); }
};

}  // namespace hal_drivers::pump::peristaltic::wkx::config

template <>
struct kx_json::Record<hal_drivers::pump::peristaltic::wkx::config::WkxConfig> {
  using C = hal_drivers::pump::peristaltic::wkx::config::WkxConfig;
  static constexpr std::string_view name = "WkxConfig";
  static constexpr auto fields = std::tuple{
      field("rev_per_ml", &C::rev_per_ml),
      field("frequency_scaling", &C::frequency_scaling),
      field("tubing_length_mm", &C::tubing_length_mm),
      field("tubing_id_mm", &C::tubing_id_mm),
      field_with<hal_drivers::pump::peristaltic::wkx::config::TubingMaterialCodec>("tubing_material",
                                                                                  &C::tubing_material),
  };
};
KX_JSON_COMPILED_ONCE(hal_drivers::pump::peristaltic::wkx::config::WkxConfig);
