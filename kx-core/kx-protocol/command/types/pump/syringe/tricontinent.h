#pragma once
// Records of the Tricontinent syringe pump with its rotary valve.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/pump/syringe_stat.h"
#include "kx-core/kx-protocol/encoding/codec.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::types::pump::syringe::tricontinent {

namespace config {
// Configuration part of the set-config, per channel.
struct Command {
  std::optional<std::uint8_t> pump_series;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("pump_series", &Command::pump_series)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = ChannelList<Command>;
}  // namespace config

namespace set_config {
// Id 1, both ways.
struct Commands {
  std::optional<encoding::Text32> name;
  command::pump::syringe::stat::Commands stat;
  config::Commands config;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() {
    return std::tuple{encoding::field("name", &Commands::name),
                      encoding::field("stat", &Commands::stat),
                      encoding::field("config", &Commands::config)};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};
}  // namespace set_config

namespace set_plunger {
// Id 0x104: one byte per channel, passed through from the set-plunger action.
using Command = std::uint8_t;
using Commands = ChannelList<Command>;
using CommandsV = Commands;
}  // namespace set_plunger

namespace initialize {

// Option 1 in bit 15 (the most significant) down to option 16 in bit 0.
constexpr std::uint16_t encode_optional_initialize(const std::array<bool, 16>& options) {
  std::uint16_t mask = 0;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i]) mask |= static_cast<std::uint16_t>(1u << (15 - i));
  }
  return mask;
}

constexpr std::array<bool, 16> decode_optional_initialize(std::uint16_t mask) {
  std::array<bool, 16> options{};
  for (std::size_t i = 0; i < options.size(); ++i) options[i] = (mask >> (15 - i)) & 1u;
  return options;
}

// Id 0x105: not a list; on the wire one variable-length u16 holding the options.
struct Commands {
  std::array<bool, 16> options{};  // options[0] is option 1

  static constexpr std::size_t min_wire_size = 1;
  encoding::Status encode_wire(encoding::CobsWriter& w) const {
    return encoding::write_varint(w, encode_optional_initialize(options));
  }
  static encoding::Status decode_wire(encoding::Reader& r, Commands& out) {
    auto mask = encoding::read_varint<std::uint16_t>(r);
    if (!mask) return std::unexpected(mask.error());
    out.options = decode_optional_initialize(*mask);
    return {};
  }
  friend bool operator==(const Commands&, const Commands&) = default;
};

}  // namespace initialize

namespace status {

// Id 6 from the pump: one record per channel, no option tags.
struct Command {
  std::uint16_t status_word = 0;
  float rate = 0.0f;
  float volume = 0.0f;  // infused while the state is 1, withdrawn while it is 2
  std::uint32_t plunger_position = 0;  // motor steps

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("status_word", &Command::status_word),
                      encoding::field("rate", &Command::rate),
                      encoding::field("volume", &Command::volume),
                      encoding::field("plunger_position", &Command::plunger_position)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = std::vector<Command>;

// The bit fields of the status word.
struct StatusWord {
  std::uint8_t valve_position = 0;   // bits 0 to 3
  std::uint8_t resolution_mode = 0;  // bits 4 and 5; 1 or 2 is the high-resolution mode
  std::uint8_t state = 0;            // bits 6 and 7: syringe Status code
  bool booted = false;               // bit 8
  std::uint8_t error_code = 0;       // bits 9 to 13, of the C-series controller
  bool initialized = false;          // bit 14
  friend constexpr bool operator==(const StatusWord&, const StatusWord&) = default;

  constexpr bool high_resolution() const { return resolution_mode == 1 || resolution_mode == 2; }
};

constexpr StatusWord read_status_word(std::uint16_t word) {
  return StatusWord{static_cast<std::uint8_t>(word & 0x0F),
                    static_cast<std::uint8_t>((word >> 4) & 0x03),
                    static_cast<std::uint8_t>((word >> 6) & 0x03),
                    ((word >> 8) & 1u) != 0,
                    static_cast<std::uint8_t>((word >> 9) & 0x1F),
                    ((word >> 14) & 1u) != 0};
}

// Motor steps of a full plunger stroke for a pump series and resolution.
constexpr std::uint32_t full_stroke_steps(std::uint8_t pump_series, bool high_resolution) {
  switch (pump_series) {
    case 0: return high_resolution ? 48000 : 6000;
    case 1: return high_resolution ? 384000 : 48000;
    case 3: return high_resolution ? 192000 : 24000;
    default: return high_resolution ? 24000 : 3000;  // 2 and any value above 3
  }
}

}  // namespace status

}  // namespace kx_protocol::command::types::pump::syringe::tricontinent

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::syringe::tricontinent::set_config::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::syringe::tricontinent::initialize::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::syringe::tricontinent::status::Commands);
