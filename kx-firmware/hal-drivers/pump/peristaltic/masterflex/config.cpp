#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hal_drivers::pump::peristaltic::masterflex::config {

namespace {

using Json = nlohmann::ordered_json;

struct PointField {
  const char* key;
  float MioConfig::*member;
  float fallback;
};

constexpr std::array<PointField, 8> kPoints{{
    {"rx_adc_ml_min_value_high", &MioConfig::rx_adc_ml_min_value_high, fallback::rx_adc_ml_min_value_high},
    {"rx_adc_ml_min_value_low", &MioConfig::rx_adc_ml_min_value_low, fallback::rx_adc_ml_min_value_low},
    {"rx_adc_read_value_high", &MioConfig::rx_adc_read_value_high, fallback::rx_adc_read_value_high},
    {"rx_adc_read_value_low", &MioConfig::rx_adc_read_value_low, fallback::rx_adc_read_value_low},
    {"tx_adc_ml_min_value_high", &MioConfig::tx_adc_ml_min_value_high, fallback::tx_adc_ml_min_value_high},
    {"tx_adc_ml_min_value_low", &MioConfig::tx_adc_ml_min_value_low, fallback::tx_adc_ml_min_value_low},
    {"tx_adc_write_value_high", &MioConfig::tx_adc_write_value_high, fallback::tx_adc_write_value_high},
    {"tx_adc_write_value_low", &MioConfig::tx_adc_write_value_low, fallback::tx_adc_write_value_low},
}};

struct DerivedField {
  const char* key;
  std::optional<float> MioConfig::*member;
};

constexpr std::array<DerivedField, 6> kDerived{{
    {"rx_offset_adc", &MioConfig::rx_offset_adc},
    {"rx_offset_ml_min", &MioConfig::rx_offset_ml_min},
    {"rx_slope_ml_min_per_adc", &MioConfig::rx_slope_ml_min_per_adc},
    {"tx_offset_adc", &MioConfig::tx_offset_adc},
    {"tx_offset_ml_min", &MioConfig::tx_offset_ml_min},
    {"tx_slope_ml_min_per_adc", &MioConfig::tx_slope_ml_min_per_adc},
}};

constexpr std::array<std::optional<float> MixedSignalConfig::*, 8> kStoredPoints{
    &MixedSignalConfig::rx_adc_ml_min_value_high, &MixedSignalConfig::rx_adc_ml_min_value_low,
    &MixedSignalConfig::rx_adc_read_value_high,   &MixedSignalConfig::rx_adc_read_value_low,
    &MixedSignalConfig::tx_adc_ml_min_value_high, &MixedSignalConfig::tx_adc_ml_min_value_low,
    &MixedSignalConfig::tx_adc_write_value_high,  &MixedSignalConfig::tx_adc_write_value_low,
};

Json optional_to_json(const std::optional<float>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::expected<float, ReadError> read_float(const Json& value, const char* key) {
  if (!value.is_number()) return std::unexpected(ReadError{ReadError::Kind::InvalidValue, key});
  return static_cast<float>(value.get<double>());
}

std::expected<std::optional<float>, ReadError> read_optional_float(const Json* value, const char* key) {
  if (value == nullptr || value->is_null()) return std::optional<float>{};
  auto number = read_float(*value, key);
  if (!number) return std::unexpected(number.error());
  return std::optional<float>{*number};
}

// Finds a key of an object, or null; in an array, the element at the field's position.
const Json* field_of(const Json& value, const char* key, std::size_t position) {
  if (value.is_array()) return position < value.size() ? &value[position] : nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::string to_text(const ReadError& error) {
  switch (error.kind) {
    case ReadError::Kind::NotARecord: return "expected a JSON object or array";
    case ReadError::Kind::MissingField: return fmt::format("missing field `{}`", error.field);
    case ReadError::Kind::InvalidValue: return fmt::format("invalid value for `{}`", error.field);
    case ReadError::Kind::InvalidLength: return "invalid length";
  }
  return "unknown error";
}

void calc_vals(MioConfig& c) {
  const float rx_slope = (c.rx_adc_ml_min_value_high - c.rx_adc_ml_min_value_low) /
                         (c.rx_adc_read_value_high - c.rx_adc_read_value_low);
  c.rx_slope_ml_min_per_adc = rx_slope;
  c.rx_offset_ml_min = c.rx_adc_ml_min_value_high - c.rx_adc_read_value_high * rx_slope;
  c.rx_offset_adc = c.rx_adc_read_value_low - c.rx_adc_ml_min_value_low / rx_slope;

  const float tx_slope = (c.tx_adc_ml_min_value_high - c.tx_adc_ml_min_value_low) /
                         (c.tx_adc_write_value_high - c.tx_adc_write_value_low);
  c.tx_slope_ml_min_per_adc = tx_slope;
  c.tx_offset_ml_min = c.tx_adc_ml_min_value_high - c.tx_adc_write_value_high * tx_slope;
  c.tx_offset_adc = c.tx_adc_write_value_low - c.tx_adc_ml_min_value_low / tx_slope;
}

void init(MioConfig& c) {
  for (const auto& point : kPoints) {
    if (!std::isfinite(c.*point.member)) c.*point.member = point.fallback;
  }
  bool all_derived = true;
  for (const auto& derived : kDerived) all_derived = all_derived && (c.*derived.member).has_value();
  if (!all_derived) calc_vals(c);
}

std::uint16_t saturate_to_u16(float value) {
  if (std::isnan(value) || value <= 0.0F) return 0;
  if (value >= 65535.0F) return 65535;
  return static_cast<std::uint16_t>(value);
}

unsigned __int128 saturate_to_u128(double value) {
  constexpr auto kMax = std::numeric_limits<unsigned __int128>::max();
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^128 is exactly representable as a double; everything at or above it saturates.
  if (value >= 340282366920938463463374607431768211456.0) return kMax;
  return static_cast<unsigned __int128>(value);
}

std::uint16_t get_rx_adc_offset(MioConfig& c) {
  init(c);
  return saturate_to_u16(c.rx_offset_adc.value_or(0.0F));
}

std::uint16_t ml_min_to_tx_adc(MioConfig& c, float ml_min) {
  init(c);
  return saturate_to_u16(*c.tx_offset_adc + ml_min / *c.tx_slope_ml_min_per_adc);
}

float rx_adc_to_ml_min(MioConfig& c, std::uint16_t adc_count) {
  init(c);
  return *c.rx_offset_ml_min + *c.rx_slope_ml_min_per_adc * static_cast<float>(adc_count);
}

unsigned __int128 ml_to_accumulator_target(MioConfig& c, double ml) {
  init(c);
  const double per_ml = 1.0 / static_cast<double>(*c.rx_slope_ml_min_per_adc);
  return saturate_to_u128(per_ml * ml * 60000.0);
}

nlohmann::ordered_json to_json(const MioConfig& c) {
  Json out = Json::object();
  for (const auto& point : kPoints) out[point.key] = c.*point.member;
  for (const auto& derived : kDerived) out[derived.key] = optional_to_json(c.*derived.member);
  return out;
}

std::expected<MioConfig, ReadError> mio_config_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(ReadError{ReadError::Kind::NotARecord, {}});
  }
  if (value.is_array() && value.size() != kPoints.size() + kDerived.size()) {
    return std::unexpected(ReadError{ReadError::Kind::InvalidLength, {}});
  }
  MioConfig config;
  std::size_t position = 0;
  for (const auto& point : kPoints) {
    const Json* field = field_of(value, point.key, position++);
    if (field == nullptr) return std::unexpected(ReadError{ReadError::Kind::MissingField, point.key});
    auto number = read_float(*field, point.key);
    if (!number) return std::unexpected(number.error());
    config.*point.member = *number;
  }
  for (const auto& derived : kDerived) {
    auto number = read_optional_float(field_of(value, derived.key, position++), derived.key);
    if (!number) return std::unexpected(number.error());
    config.*derived.member = *number;
  }
  return config;
}

std::string debug_text(const MioConfig& c) {
  std::string out = "MioConfig { ";
  bool first = true;
  for (const auto& point : kPoints) {
    out += fmt::format("{}{}: {}", first ? "" : ", ", point.key, c.*point.member);
    first = false;
  }
  for (const auto& derived : kDerived) {
    const auto& v = c.*derived.member;
    out += v ? fmt::format(", {}: Some({})", derived.key, *v) : fmt::format(", {}: None", derived.key);
  }
  return out + " }";
}

nlohmann::ordered_json to_json(const MixedSignalConfig& c) {
  Json out = Json::object();
  out["masterflex_sn"] = c.masterflex_sn ? Json(*c.masterflex_sn) : Json(nullptr);
  for (std::size_t i = 0; i < kPoints.size(); ++i) out[kPoints[i].key] = optional_to_json(c.*kStoredPoints[i]);
  return out;
}

std::expected<MixedSignalConfig, ReadError> mixed_signal_config_from_json(
    const nlohmann::ordered_json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected(ReadError{ReadError::Kind::NotARecord, {}});
  }
  if (value.is_array() && value.size() != 1 + kPoints.size()) {
    return std::unexpected(ReadError{ReadError::Kind::InvalidLength, {}});
  }
  MixedSignalConfig config;
  if (const Json* sn = field_of(value, "masterflex_sn", 0); sn != nullptr && !sn->is_null()) {
    if (!sn->is_string()) return std::unexpected(ReadError{ReadError::Kind::InvalidValue, "masterflex_sn"});
    config.masterflex_sn = sn->get<std::string>();
  }
  for (std::size_t i = 0; i < kPoints.size(); ++i) {
    auto number = read_optional_float(field_of(value, kPoints[i].key, i + 1), kPoints[i].key);
    if (!number) return std::unexpected(number.error());
    config.*kStoredPoints[i] = *number;
  }
  return config;
}

}  // namespace hal_drivers::pump::peristaltic::masterflex::config
