/*
 * Builds the MasterFlex board config in its mixed-signal form and merges received calibration
 * lists into it. Only the mixed-signal alternative, index 0 of the MasterFlex `Config` variant,
 * holds per-channel entries. The merge therefore ignores any other config. Stored values change
 * field by field, only where the received entry gives them.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/types/masterflex/config.h"

namespace kx_devices::pump::peristaltic::types::masterflex::config {

namespace {
using Entries = std::vector<mixed_signal::MixedSignalConfig>;
}

peristaltic::Config new_mixed_signal(ProtocolVersion protocol, std::size_t channels) {
  // `in_place_index<0>` selects the mixed-signal alternative, with one default entry per channel.
  Config board{std::in_place_index<0>, ConfigT<Entries>{protocol, Entries(channels)}};
  return peristaltic::Config{std::move(board)};
}

void update_from_mixed_signal_commands(
    peristaltic::Config& config, const kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Commands& commands) {
  auto* board = std::get_if<Config>(&config);
  // Returns without change when the pump holds another board's config or a MasterFlex config of
  // the other form.
  if (board == nullptr || board->index() != 0) return;
  Entries& entries = std::get<0>(*board).data;
  // Bounded by both lengths, so extra received entries and extra channels are left alone.
  for (std::size_t i = 0; i < commands.entries.size() && i < entries.size(); ++i) {
    const auto& given = commands.entries[i];
    // An absent entry keeps that channel's calibration.
    if (!given) continue;
    auto& stored = entries[i];
    // Each field is replaced only when given, so a partial entry updates just those fields.
    if (given->masterflex_sn) stored.masterflex_sn = *given->masterflex_sn;
    if (given->rx_adc_ml_min_value_high) stored.rx_adc_ml_min_value_high = *given->rx_adc_ml_min_value_high;
    if (given->rx_adc_ml_min_value_low) stored.rx_adc_ml_min_value_low = *given->rx_adc_ml_min_value_low;
    if (given->rx_adc_read_value_high) stored.rx_adc_read_value_high = *given->rx_adc_read_value_high;
    if (given->rx_adc_read_value_low) stored.rx_adc_read_value_low = *given->rx_adc_read_value_low;
    if (given->tx_adc_ml_min_value_high) stored.tx_adc_ml_min_value_high = *given->tx_adc_ml_min_value_high;
    if (given->tx_adc_ml_min_value_low) stored.tx_adc_ml_min_value_low = *given->tx_adc_ml_min_value_low;
    if (given->tx_adc_write_value_high) stored.tx_adc_write_value_high = *given->tx_adc_write_value_high;
    if (given->tx_adc_write_value_low) stored.tx_adc_write_value_low = *given->tx_adc_write_value_low;
  }
}

}  // namespace kx_devices::pump::peristaltic::types::masterflex::config
