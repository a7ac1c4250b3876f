#pragma once
// The pump stop command (id 0x101): one byte per channel, passed through from the stop action.

#include <cstdint>

#include "kx-core/kx-protocol/command/channel_list.h"

namespace kx_protocol::command::pump::stop {

using Command = std::uint8_t;
using Commands = ChannelList<Command>;
using CommandsV = Commands;

}  // namespace kx_protocol::command::pump::stop
