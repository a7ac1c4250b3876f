/*
 * Builds the one-channel Masterflex set-config that a filtration pump child is sent, copying the
 * name and wrapping stat and scaling as single entries.
 */
#include "kx-core/kx-protocol/command/types/systems/tff.h"

namespace kx_protocol::command::types::systems::tff::set_config {

pump::peristaltic::masterflex::set_config::Commands to_masterflex_set_config(
    const PumpSetConfig& config) {
  pump::peristaltic::masterflex::set_config::Commands out;
  out.name = config.name;
  out.stat.entries = {config.stat};
  out.scaling.entries = {config.scaling};
  return out;
}

}  // namespace kx_protocol::command::types::systems::tff::set_config
