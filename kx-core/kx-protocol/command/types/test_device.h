#pragma once
// Records of the test device.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::types::test_device {

namespace set_roc {
// Id 0x101 (echoed): the rate of change per channel.
using Command = std::uint16_t;
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace set_roc

namespace status {
// Id 6 from the device: one record per channel, no option tags.
struct Command {
  std::uint16_t value = 0;
  std::uint32_t second_value = 0;  // meaning set by the device firmware

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("value", &Command::value),
                      encoding::field("second_value", &Command::second_value)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = std::vector<Command>;
}  // namespace status

}  // namespace kx_protocol::command::types::test_device

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::test_device::status::Commands);
