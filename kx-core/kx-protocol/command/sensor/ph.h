#pragma once
// pH probe records.

#include <optional>
#include <vector>

#include "kx-core/kx-protocol/command/channel_list.h"

namespace kx_protocol::command::ph {

namespace set_calibration {
// Id 0x100: the calibration value per channel.
using Command = float;
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace set_calibration

namespace status {
// Id 6 from the board: each channel's reading, when it has one.
using CommandT = std::optional<float>;
using Commands = std::vector<CommandT>;
}  // namespace status

}  // namespace kx_protocol::command::ph
