#include "kx-core/common/action/calibration.h"

#include <charconv>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/codec.h"

namespace common::action {

namespace kestrix = kx_protocol::command::types::optical_density::kestrix;

std::string_view to_string(CalibrationTableError error) {
  switch (error) {
    case CalibrationTableError::InvalidKeyFormat: return "Invalid key format";
    case CalibrationTableError::InvalidIndexFormat: return "Invalid index format";
    case CalibrationTableError::UnexpectedKey: return "Unexpected key";
  }
  return "Unexpected key";
}

namespace {

inline constexpr std::size_t channels = 3;
inline constexpr std::size_t points_per_channel = 5;

// The text after the key's first "[" up to the next "[" (or the end), cut at its first "]".
std::expected<std::uint64_t, CalibrationTableError> point_index(std::string_view key) {
  const auto open = key.find('[');
  if (open == std::string_view::npos) return std::unexpected(CalibrationTableError::InvalidKeyFormat);
  auto index_text = key.substr(open + 1);
  index_text = index_text.substr(0, index_text.find('['));
  index_text = index_text.substr(0, index_text.find(']'));
  std::uint64_t index = 0;
  const auto* end = index_text.data() + index_text.size();
  const auto [stop, ec] = std::from_chars(index_text.data(), end, index, 10);
  if (index_text.empty() || ec != std::errc{} || stop != end) {
    return std::unexpected(CalibrationTableError::InvalidIndexFormat);
  }
  return index;
}

// Which value of the point the key sets; tx is tested first, so a key holding both tx and od
// sets the transmitted value.
std::expected<std::optional<float> kestrix::OptionalCalibrationPoint::*, CalibrationTableError> chosen_value(
    std::string_view key) {
  if (key.find("tx") != std::string_view::npos) return &kestrix::OptionalCalibrationPoint::tx;
  if (key.find("od") != std::string_view::npos) return &kestrix::OptionalCalibrationPoint::od;
  if (key.find("mcfarland") != std::string_view::npos) return &kestrix::OptionalCalibrationPoint::mcfarland;
  return std::unexpected(CalibrationTableError::UnexpectedKey);
}

}  // namespace

std::expected<kestrix::CalibrationPointUpdate, CalibrationTableError> convert_to_calibration_point_update(
    const std::vector<nlohmann::json>& table) {
  kestrix::CalibrationPointUpdate update{};
  for (std::size_t channel = 0; channel < channels && channel < table.size(); ++channel) {
    const auto& element = table[channel];
    if (!element.is_object()) continue;
    // Keyed by the point index as given; the object's keys bound how many there are.
    std::map<std::uint64_t, kestrix::OptionalCalibrationPoint> points;
    for (const auto& [key, value] : element.items()) {  // ascending key order
      const auto index = point_index(key);
      if (!index) return std::unexpected(index.error());
      auto& point = points[*index];
      const auto member = chosen_value(key);
      if (!member) return std::unexpected(member.error());
      // Narrowed as the record layer narrows every f32: 1e300 becomes infinite, never undefined.
      auto& chosen = point.**member;
      if (value.is_number()) chosen = kx_json::narrow_to_float(value.get<double>());
      else chosen.reset();
    }
    for (const auto& [index, point] : points) {
      if (index < points_per_channel) update[channel][index] = point;
    }
  }
  return update;
}

}  // namespace common::action
