#pragma once
// The per-channel command list: one optional entry per channel, in channel
// order; an absent entry leaves that channel alone.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command {

template <class T>
struct ChannelList {
  using Entry = T;
  std::vector<std::optional<T>> entries;

  // A list of `channels` absent entries, to be filled per channel before sending.
  static ChannelList all_absent(std::size_t channels) {
    return ChannelList{std::vector<std::optional<T>>(channels)};
  }

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("0", &ChannelList::entries)};
  }
  friend bool operator==(const ChannelList&, const ChannelList&) = default;
};

}  // namespace kx_protocol::command
