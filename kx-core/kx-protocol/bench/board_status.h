#pragma once
// The frame measurements use: the six-motor pump board's status report (speed, position and state
// of six pumps), command 6, from node 12.

#include <cstdint>

#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"

namespace protocol_bench {

inline constexpr std::uint8_t board_node = 12;
inline constexpr std::uint16_t board_status_command = 6;

inline kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands make_board_status() {
  kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands status;
  for (int i = 0; i < 6; ++i) {
    status.push_back({120.5f + static_cast<float>(i), 200000 * (i - 3), static_cast<std::uint8_t>(i % 3)});
  }
  return status;
}

}  // namespace protocol_bench
