/*
 * Compiles the shared channelled-device code once for the pinch valve, and builds each channel's
 * stream entry by recording its live position against its recording setting at time `now`.
 */
#include "kx-core/kx-devices/src/valve/pinch/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<kx_devices::valve::pinch::Traits>;

namespace kx_devices::valve::pinch {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.value = record_value(recorded.position, live.position, now);
  return channel;
}

}  // namespace kx_devices::valve::pinch
