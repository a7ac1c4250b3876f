/*
 * Refuses a channel count above max_channels with InvalidConfig: 255 passes, 256 fails.
 */
#include "kx-core/kx-devices/src/lib/set_config.h"

namespace kx_devices {

common::error::Result<void> check_channel_count(std::uint64_t count) {
  if (count <= max_channels) return {};
  return std::unexpected(common::error::Error{common::device::error::Error{common::device::error::InvalidConfig{}}});
}

}  // namespace kx_devices
