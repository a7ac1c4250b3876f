#pragma once
// Records the serial-line worker sends to whole lines: id assignment and reset.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/encoding/record.h"

namespace kx_protocol::command::id_assignment {

// Sent with command id 7, addressed to the assigned device id.
struct Command {
  std::uint8_t device_id = 0;
  std::uint32_t random_id = 0;  // from the device's announcement
  std::uint8_t flag = 0;        // meaning fixed by the device firmware

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("device_id", &Command::device_id),
                      encoding::field("random_id", &Command::random_id),
                      encoding::field("flag", &Command::flag)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

}  // namespace kx_protocol::command::id_assignment

namespace kx_protocol::command::reset {

// Sent with command id 8 to node 255: true with the initialisation delay when a
// line opens, false with the rediscovery duration.
struct Command {
  bool flag = false;
  std::uint32_t duration_ms = 0;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("flag", &Command::flag),
                      encoding::field("duration_ms", &Command::duration_ms)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};

}  // namespace kx_protocol::command::reset

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::id_assignment::Command);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::reset::Command);
