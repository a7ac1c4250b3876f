#pragma once
// The MasterFlex pump's board configuration: mixed-signal (a two-point calibration per channel)
// or serial (nothing per channel).

#include <cstddef>

#include "kx-core/kx-devices/src/pump/peristaltic/records.h"

namespace kx_devices::pump::peristaltic::types::masterflex::config {

// MixedSignal with a default entry per channel.
peristaltic::Config new_mixed_signal(ProtocolVersion protocol, std::size_t channels);

// Mixed-signal only: the serial number and the calibration values each entry gives replace the
// stored ones; absent entries and entries past the configured channels change nothing.
void update_from_mixed_signal_commands(
    peristaltic::Config& config, const kx_protocol::command::types::pump::peristaltic::masterflex::scaling::Commands& commands);

}  // namespace kx_devices::pump::peristaltic::types::masterflex::config
