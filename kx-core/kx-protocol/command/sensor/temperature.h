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

// A channel's static settings as a whole. Its JSON object must name every key (null stands for an
// absent temperature); a missing one is "value is missing".
struct Command {
  std::uint8_t icon = 0;  // a device::temperature::Icon code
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

// One channel's entry of a set-config's static list: only what it gives changes, so a front-end
// can move a range without restating the icon.
struct Change {
  // A device::temperature::Icon code. Any byte reads: the probe refuses an unknown one when it
  // applies the list, after the channels before it.
  std::optional<std::uint8_t> icon;
  std::optional<float> min_temp;
  std::optional<float> max_temp;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("icon", &Change::icon),
                      encoding::field("min_temp", &Change::min_temp),
                      encoding::field("max_temp", &Change::max_temp)};
  }
  friend bool operator==(const Change&, const Change&) = default;
};

// A set-config's static list: one optional entry per channel.
using Commands = ChannelList<Change>;

}  // namespace kx_protocol::command::temperature::stat

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::temperature::stat::Commands);
