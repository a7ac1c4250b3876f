/*
 * Declares the change-speed entry, a rate unit code with a rate value, and the channel list that
 * carries one optional entry per channel.
 */
#pragma once
// The pump change-speed command (id 0x102), one optional entry per channel.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::pump::change_speed {

struct Command {
  std::uint8_t rate_units = 0;
  float rate_value = 0.0f;

  static constexpr std::string_view debug_name = "Command";
  // This order is the wire order. json.h reads the entry as a JSON array of exactly these two
  // values, in the same order.
  static constexpr auto fields() {
    return std::tuple{encoding::field("rate_units", &Command::rate_units),
                      encoding::field("rate_value", &Command::rate_value)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

using Commands = ChannelList<Command>;
using CommandsV = Commands;

}  // namespace kx_protocol::command::pump::change_speed

// The compiled-once marker names the channel list, not the single entry.
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::pump::change_speed::Commands);
