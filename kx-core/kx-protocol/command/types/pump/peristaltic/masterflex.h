/*
 * Defines the Masterflex peristaltic pump's per-channel records. scaling::Command holds a serial
 * text and two lines, each given by a low and a high point. One line maps written converter values
 * to millilitres per minute and the other maps values read back. The set-config instantiates the
 * shared peristaltic set_config template with this scaling record. set_calibration::Command
 * selects the low or high point, a run or record step, and an optional rate. The headers mark both
 * lists compiled once, and wire.cpp has their matching entries.
 */
#pragma once
// Records of the mixed-signal Masterflex peristaltic pump.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/command/channel_list.h"
#include "kx-core/kx-protocol/command/pump/peristaltic_set_config.h"
#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::types::pump::peristaltic::masterflex {

namespace scaling {
// Configuration part of the set-config, per channel: the straight lines between
// converter values and millilitres per minute, for the output (tx) and the feedback (rx).
struct Command {
  std::optional<encoding::Text16> masterflex_sn;
  // The low and high pairs fix one line: with write values 100 and 900 at 10 and 90 ml/min, the
  // line puts 50 ml/min at write value 500.
  std::optional<float> tx_adc_write_value_low;
  std::optional<float> tx_adc_ml_min_value_low;
  std::optional<float> tx_adc_write_value_high;
  std::optional<float> tx_adc_ml_min_value_high;
  // The rx pair maps values read back to ml/min in the same way, and is set independently of the
  // tx pair.
  std::optional<float> rx_adc_read_value_low;
  std::optional<float> rx_adc_ml_min_value_low;
  std::optional<float> rx_adc_read_value_high;
  std::optional<float> rx_adc_ml_min_value_high;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    using encoding::field;
    return std::tuple{field("masterflex_sn", &Command::masterflex_sn),
                      field("tx_adc_write_value_low", &Command::tx_adc_write_value_low),
                      field("tx_adc_ml_min_value_low", &Command::tx_adc_ml_min_value_low),
                      field("tx_adc_write_value_high", &Command::tx_adc_write_value_high),
                      field("tx_adc_ml_min_value_high", &Command::tx_adc_ml_min_value_high),
                      field("rx_adc_read_value_low", &Command::rx_adc_read_value_low),
                      field("rx_adc_ml_min_value_low", &Command::rx_adc_ml_min_value_low),
                      field("rx_adc_read_value_high", &Command::rx_adc_read_value_high),
                      field("rx_adc_ml_min_value_high", &Command::rx_adc_ml_min_value_high)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = ChannelList<Command>;
}  // namespace scaling

namespace set_calibration {
// Id 0x104, per channel.
struct Command {
  std::uint8_t point = 0;  // 0 low, 1 high
  std::uint8_t step = 0;   // 0 run, 1 record
  std::optional<float> ml_min;

  static constexpr std::string_view debug_name = "Command";
  static constexpr auto fields() {
    return std::tuple{encoding::field("point", &Command::point),
                      encoding::field("step", &Command::step),
                      encoding::field("ml_min", &Command::ml_min)};
  }
  friend bool operator==(const Command&, const Command&) = default;
};
using Commands = ChannelList<Command>;
}  // namespace set_calibration

namespace set_config {
// Id 1.
using Commands = command::pump::peristaltic::set_config::Commands<scaling::Command>;
}  // namespace set_config

}  // namespace kx_protocol::command::types::pump::peristaltic::masterflex

// wire.cpp has the matching KX_PROTOCOL_COMPILE_HERE lines for both of these lists.
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Commands);
KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::pump::peristaltic::masterflex::set_config::Commands);
