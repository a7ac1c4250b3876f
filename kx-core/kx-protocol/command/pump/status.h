#pragma once
// The pump status report (id 6) of the mixed-signal pump: one record per channel, no option tags.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::pump::status {

struct Command {
  double volume_done = 0.0;  // millilitres delivered in the current run
  float rate = 0.0f;         // millilitres per minute
  std::uint8_t status = 0;   // peristaltic Status code

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("volume_done", &Command::volume_done),
                      encoding::field("rate", &Command::rate),
                      encoding::field("status", &Command::status)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

using Commands = std::vector<Command>;

}  // namespace kx_protocol::command::pump::status

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::pump::status::Commands);
