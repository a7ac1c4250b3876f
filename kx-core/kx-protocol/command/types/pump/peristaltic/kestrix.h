#pragma once
// Records of the hub's own stepper-motor peristaltic pump board.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/pump/peristaltic_set_config.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::types::pump::peristaltic::kestrix {

namespace scaling {
// Configuration part of the board's set-config, per channel.
struct Command {
  std::optional<float> rev_per_ml;
  std::optional<float> steps_per_rev;
  std::optional<float> frequency_scaling;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("rev_per_ml", &Command::rev_per_ml),
                      encoding::field("steps_per_rev", &Command::steps_per_rev),
                      encoding::field("frequency_scaling", &Command::frequency_scaling)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = ChannelList<Command>;
}  // namespace scaling

namespace calc_frequency {
// Sent (id 0x103) for the set-calibration action.
using Command = std::uint8_t;
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace calc_frequency

namespace set_config {
// Id 1, both ways.
using Commands = command::pump::peristaltic::set_config::Commands<scaling::Command>;
}  // namespace set_config

namespace status {
// Id 6 from the board: one record per channel, no option tags.
struct Command {
  float speed_rpm = 0.0f;
  std::int32_t position_steps = 0;
  std::uint8_t status = 0;  // peristaltic Status code

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("speed_rpm", &Command::speed_rpm),
                      encoding::field("position_steps", &Command::position_steps),
                      encoding::field("status", &Command::status)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = std::vector<Command>;
}  // namespace status

}  // namespace kx_protocol::command::types::pump::peristaltic::kestrix

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::kestrix::set_config::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands);
