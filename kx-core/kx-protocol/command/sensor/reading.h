#pragma once
// The status shape that pressure transducers and balances share: a value and its unit code.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command {

struct Reading {
  std::optional<float> value;
  std::optional<std::uint8_t> unit;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("value", &Reading::value),
                      encoding::field("unit", &Reading::unit)};
  }
  friend bool operator==(const Reading&, const Reading&) = default;
};

namespace pressure::transducer::status {
// Id 6 from the transducer or the peripheral-layer pressure sensor.
using Command = Reading;
using Commands = std::vector<Command>;
}  // namespace pressure::transducer::status

namespace pressure::transducer::tare {
// The pressure transducer's tare request flags, per channel (1 asks for it).
using CommandT = std::uint8_t;
using Commands = ChannelList<CommandT>;
using CommandsV = Commands;
}  // namespace pressure::transducer::tare

namespace balance::status {
// Id 6 from the balance; the value is the weight.
using Command = Reading;
using Commands = std::vector<Command>;
}  // namespace balance::status

namespace balance::tare {
// Ids 0x101 (tare) and 0x103 (zero), per channel.
using CommandT = std::uint8_t;
using Commands = ChannelList<CommandT>;
using CommandsV = Commands;
}  // namespace balance::tare

}  // namespace kx_protocol::command

// The pressure transducer's status list is the same type.
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::balance::status::Commands);
