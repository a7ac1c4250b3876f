#pragma once
// The pump start command (id 0x100), one optional entry per channel.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::pump::start {

struct Command {
  std::uint8_t mode = 0;        // 0 continuous, 1 finite
  std::uint8_t direction = 0;   // peristaltic Status code, or syringe Status code
  std::uint8_t rate_units = 0;
  float rate_value = 0.0f;
  std::optional<float> finite_value;  // amount of a finite run, in the finite units
  std::optional<std::uint8_t> finite_units;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    using encoding::field;
    return std::tuple{field("mode", &Command::mode),
                      field("direction", &Command::direction),
                      field("rate_units", &Command::rate_units),
                      field("rate_value", &Command::rate_value),
                      field("finite_value", &Command::finite_value),
                      field("finite_units", &Command::finite_units)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

using Commands = ChannelList<Command>;
using CommandsV = Commands;

}  // namespace kx_protocol::command::pump::start

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::pump::start::Commands);
