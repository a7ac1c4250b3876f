/*
 * Declares a syringe pump's per-channel static settings. Command lists its members through
 * fields(), giving the encoding layer a name and member pointer for each one, and Commands is a
 * ChannelList of these records.
 */
#pragma once
// Static settings of a syringe pump: the static part of its set-config, per channel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::pump::syringe::stat {

struct Command {
  std::optional<float> syringe_length_mm;
  std::optional<float> syringe_diam_mm;
  std::optional<encoding::Text32> syringe_material;
  std::optional<float> syringe_volume_ul;
  std::optional<std::uint8_t> valve_configuration;

  static constexpr std::string_view debug_name = "Command";
  // The tuple order is the field order the encoding layer is given; the Tricontinent set-config
  // holds Commands as its stat list, so a change here changes that record too.
  static constexpr auto fields() {
    using encoding::field;
    return std::tuple{field("syringe_length_mm", &Command::syringe_length_mm),
                      field("syringe_diam_mm", &Command::syringe_diam_mm),
                      field("syringe_material", &Command::syringe_material),
                      field("syringe_volume_ul", &Command::syringe_volume_ul),
                      field("valve_configuration", &Command::valve_configuration)};
  }
  // The defaulted comparison checks all five optionals member by member, so an absent field never
  // equals a present one.
  friend bool operator==(const Command&, const Command&) = default;
};

using Commands = ChannelList<Command>;

// Defined in stat_debug.cpp by passing the value to encoding::debug_string.
std::string to_debug_string(const Command& command);
std::string to_debug_string(const Commands& commands);

}  // namespace kx_protocol::command::pump::syringe::stat

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::pump::syringe::stat::Commands);
