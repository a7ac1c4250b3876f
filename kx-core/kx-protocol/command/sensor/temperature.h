#pragma once
// Temperature probe static settings (they travel in JSON only).

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::device::temperature {

enum class Icon : std::uint8_t { DisplayOnly = 0, Probe = 1, Inline = 2 };

}  // namespace kx_protocol::device::temperature

namespace kx_protocol::command::temperature::stat {

struct Command {
  // A device::temperature::Icon code. Any byte reads: the probe refuses an unknown one when it
  // applies the list, after the channels before it.
  std::optional<std::uint8_t> icon;
  std::optional<float> min_temp;
  std::optional<float> max_temp;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("icon", &Command::icon),
                      encoding::field("min_temp", &Command::min_temp),
                      encoding::field("max_temp", &Command::max_temp)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = ChannelList<Command>;

}  // namespace kx_protocol::command::temperature::stat

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::temperature::stat::Commands);
