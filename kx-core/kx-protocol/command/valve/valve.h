#pragma once
// Valve records: pinch valve position and status, solenoid valve position, rotary valve position.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::valve {

namespace pinch::set_position {
// Pinch valve position (id 0x100), per channel.
using Command = float;
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace pinch::set_position

namespace pinch::status {
// Pinch valve status (id 6 from the board): the position of each channel.
using Command = float;
using Commands = std::vector<Command>;
}  // namespace pinch::status

// The pinch valve is the valve the bare names mean.
namespace set_position = pinch::set_position;
namespace status = pinch::status;

namespace solenoid::set_position {
// Travels only in the JSON lists of device actions.
using Command = std::uint8_t;
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace solenoid::set_position

namespace rotary::set_position {
// Syringe pump rotary valve (id 0x103, echoed), per channel.
struct Command {
  std::uint8_t position = 0;
  std::optional<std::uint8_t> extra;  // passed through from the action; meaning set by the firmware

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("position", &Command::position),
                      encoding::field("extra", &Command::extra)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace rotary::set_position

}  // namespace kx_protocol::command::valve

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::valve::rotary::set_position::Commands);
