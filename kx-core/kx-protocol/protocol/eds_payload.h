#pragma once
// The announcement a device sends (command id 0) when it comes up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::protocol::v1 {

struct EdsPayload {
  std::string model_code;  // bounded by the frame it came in
  std::uint32_t random_id = 0;
  std::optional<std::uint8_t> requested_id;
  std::uint16_t interval_ms = 0;

  static constexpr std::string_view debug_name = "EdsPayload";
  static constexpr auto fields() {
    return std::tuple{encoding::field("model_code", &EdsPayload::model_code),
                      encoding::field("random_id", &EdsPayload::random_id),
                      encoding::field("requested_id", &EdsPayload::requested_id),
                      encoding::field("interval_ms", &EdsPayload::interval_ms)};
  }
  friend bool operator==(const EdsPayload&, const EdsPayload&) = default;
};

}  // namespace kx_protocol::protocol::v1

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::protocol::v1::EdsPayload);
