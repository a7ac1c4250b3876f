#pragma once
// Records of the hub's own optical density board (three channels).

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::types::optical_density::kestrix {

// A transmitted signal with its optical density and McFarland value.
struct CalibrationPoint {
  float tx = 0.0f;
  float od = 0.0f;
  float mcfarland = 0.0f;

  static constexpr std::string_view debug_name = "CalibrationPoint";
  static constexpr auto fields() {
    return std::tuple{encoding::field("tx", &CalibrationPoint::tx),
                      encoding::field("od", &CalibrationPoint::od),
                      encoding::field("mcfarland", &CalibrationPoint::mcfarland)};
  }
  friend bool operator==(const CalibrationPoint&, const CalibrationPoint&) = default;
};

using CalibrationPoints = std::array<CalibrationPoint, 5>;

// Group k holds the points of channel k; a board with fewer channels ignores the rest.
using StoredConfig = std::array<CalibrationPoints, 3>;

struct OptionalCalibrationPoint {
  std::optional<float> tx;
  std::optional<float> od;
  std::optional<float> mcfarland;

  static constexpr std::string_view debug_name = "OptionalCalibrationPoint";
  static constexpr auto fields() {
    return std::tuple{encoding::field("tx", &OptionalCalibrationPoint::tx),
                      encoding::field("od", &OptionalCalibrationPoint::od),
                      encoding::field("mcfarland", &OptionalCalibrationPoint::mcfarland)};
  }
  friend bool operator==(const OptionalCalibrationPoint&, const OptionalCalibrationPoint&) = default;
};

// An absent entry leaves that stored point unchanged.
using CalibrationPointUpdate = std::array<std::array<std::optional<OptionalCalibrationPoint>, 5>, 3>;

namespace set_config {
// Id 1.
struct Commands {
  std::optional<encoding::Text32> name;
  std::optional<StoredConfig> stored;
  std::optional<CalibrationPointUpdate> update;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("name", &Commands::name),
                      encoding::field("stored", &Commands::stored),
                      encoding::field("update", &Commands::update)};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};
}  // namespace set_config

namespace status {
// Id 6 from the board: one entry per channel, no option tags.
using Command = OptionalCalibrationPoint;
using Commands = std::vector<Command>;
}  // namespace status

namespace config {
using kestrix::CalibrationPoint;
using kestrix::CalibrationPoints;
using kestrix::CalibrationPointUpdate;
using kestrix::OptionalCalibrationPoint;
using kestrix::StoredConfig;
}  // namespace config

}  // namespace kx_protocol::command::types::optical_density::kestrix

namespace kx_protocol::command::optical_density::status {
using Command = types::optical_density::kestrix::status::Command;
using Commands = types::optical_density::kestrix::status::Commands;
}  // namespace kx_protocol::command::optical_density::status

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::optical_density::kestrix::set_config::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::optical_density::kestrix::status::Commands);
