/*
 * Reads and writes a pump head's calibration as JSON. to_json emits an object with the five keys
 * in kKeys order, and wkx_config_from_json accepts either that object or a five-element array in
 * the same order. Reading first collects one pointer per key, then checks and converts the four
 * numbers and last the tubing material, returning the first problem as an error text.
 */
#include "kx-firmware/hal-drivers/pump/peristaltic/wkx/config.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hal_drivers::pump::peristaltic::wkx::config {

namespace {

using Json = nlohmann::ordered_json;

// This order is the key order to_json writes and the positional order of the array form. The first
// four entries are the numeric fields the reader walks by index.
constexpr std::array<const char*, 5> kKeys{"rev_per_ml", "frequency_scaling", "tubing_length_mm", "tubing_id_mm",
                                           "tubing_material"};

}  // namespace

nlohmann::ordered_json to_json(const WkxConfig& c) {
  Json out = Json::object();
  out[kKeys[0]] = c.rev_per_ml;
  out[kKeys[1]] = c.frequency_scaling;
  out[kKeys[2]] = c.tubing_length_mm;
  out[kKeys[3]] = c.tubing_id_mm;
  out[kKeys[4]] = c.tubing_material;
  return out;
}

std::expected<WkxConfig, std::string> wkx_config_from_json(const nlohmann::ordered_json& value) {
  // One pointer per key, filled by position from an array or by name from an object, so the checks
  // below are shared by both forms.
  std::array<const Json*, kKeys.size()> fields{};
  if (value.is_array()) {
    // Only exactly five elements pass; a three-element array gives "invalid length 3, expected
    // struct WkxConfig with 5 elements".
    if (value.size() != kKeys.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct WkxConfig with 5 elements", value.size()));
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    // Only the five keys are looked up, so extra keys in the object are ignored and a missing one
    // fails with its name.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
      fields[i] = &*it;
    }
  } else {
    return std::unexpected(std::string("invalid type, expected struct WkxConfig"));
  }

  // Every field is overwritten below before the return, so the defaults never reach a successful
  // result.
  WkxConfig config;
  std::array<float*, 4> numbers{&config.rev_per_ml, &config.frequency_scaling, &config.tubing_length_mm,
                                &config.tubing_id_mm};
  // Indexes 0 to 3 of fields match numbers because kKeys lists the four floats first.
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Any JSON number passes, integer or not; it is read as a double and narrowed to float.
    if (!fields[i]->is_number()) return std::unexpected(fmt::format("invalid type for `{}`, expected f32", kKeys[i]));
    *numbers[i] = static_cast<float>(fields[i]->get<double>());
  }
  if (!fields[4]->is_string()) return std::unexpected(std::string("invalid type for `tubing_material`, expected a string"));
  config.tubing_material = fields[4]->get<std::string>();
  // The bound counts bytes, not characters: 24 ASCII letters pass, but 13 two-byte letters (26
  // bytes) fail.
  if (config.tubing_material.size() > kMaxTubingMaterialBytes) {
    return std::unexpected(fmt::format("`tubing_material` longer than {} bytes", kMaxTubingMaterialBytes));
  }
  return config;
}

}  // namespace hal_drivers::pump::peristaltic::wkx::config
