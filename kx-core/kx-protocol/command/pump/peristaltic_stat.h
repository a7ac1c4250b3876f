#pragma once
// Static settings of a peristaltic pump: the static part of its set-config, per channel.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::pump::peristaltic::stat {

struct Command {
  std::optional<float> tubing_length_mm;
  std::optional<float> tubing_id_mm;
  std::optional<float> max_ml_min;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("tubing_length_mm", &Command::tubing_length_mm),
                      encoding::field("tubing_id_mm", &Command::tubing_id_mm),
                      encoding::field("max_ml_min", &Command::max_ml_min)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

using Commands = ChannelList<Command>;

// "Command { tubing_length_mm: Some(1.0), tubing_id_mm: None, max_ml_min: None }"
std::string to_debug_string(const Command& command);
// "Commands([Some(Command { .. }), None])"
std::string to_debug_string(const Commands& commands);

}  // namespace kx_protocol::command::pump::peristaltic::stat

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::pump::peristaltic::stat::Commands);
