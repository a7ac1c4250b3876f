/*
 * Instantiates the shared channelled device for the optical-density probe here, once, and builds
 * each channel's stream entry from its four live readings.
 */
#include "kx-core/kx-devices/src/optical_density/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<kx_devices::optical_density::Traits>;

namespace kx_devices::optical_density {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.od = record_value(recorded.od, live.od, now);
  // The stream fields t, n and m take transmitted, ninety_deg and mcfarland, so each short name
  // must stay paired with its reading.
  channel.t = record_value(recorded.transmitted, live.transmitted, now);
  channel.n = record_value(recorded.ninety_deg, live.ninety_deg, now);
  channel.m = record_value(recorded.mcfarland, live.mcfarland, now);
  return channel;
}

}  // namespace kx_devices::optical_density
