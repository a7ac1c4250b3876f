#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"

namespace common::action {

enum class CalibrationTableError : std::uint8_t {
  InvalidKeyFormat,    // a key without "["
  InvalidIndexFormat,  // the text after "[" is not a decimal number
  UnexpectedKey,       // a key naming none of tx, od, mcfarland
};

// "Invalid key format", "Invalid index format", "Unexpected key".
std::string_view to_string(CalibrationTableError error);

// The optical-density calibration table of a SetConfig action's "config": element i (at most
// three) holds channel i's points as keys such as "od[0]", "tx[0]", "mcfarland[4]". An element
// that is not an object leaves its channel empty; points with an index of 5 or more are dropped.
std::expected<kx_protocol::command::types::optical_density::kestrix::CalibrationPointUpdate, CalibrationTableError>
convert_to_calibration_point_update(const std::vector<nlohmann::json>& table);

}  // namespace common::action
