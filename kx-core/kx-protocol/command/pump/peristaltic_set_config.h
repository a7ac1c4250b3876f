#pragma once
// The set-config (id 1) of a peristaltic pump board: optional name, per-channel static settings
// and a per-channel scaling list whose entries are the board kind's own (stepper or analog).

#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/pump/peristaltic_stat.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::pump::peristaltic::set_config {

template <class Scaling>
struct Commands {
  std::optional<encoding::Text32> name;
  stat::Commands stat;
  ChannelList<Scaling> scaling;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("name", &Commands::name),
                      encoding::field("stat", &Commands::stat),
                      encoding::field("scaling", &Commands::scaling)};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};

}  // namespace kx_protocol::command::pump::peristaltic::set_config
