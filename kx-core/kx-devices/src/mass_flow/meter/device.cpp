/*
 * Instantiates the shared channelled device for the mass flow meter here, once, and builds each
 * channel's stream entry from its live flow reading.
 */
#include "kx-core/kx-devices/src/mass_flow/meter/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<kx_devices::mass_flow::meter::Traits>;

namespace kx_devices::mass_flow::meter {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.value = record_value(recorded.value, live.value, now);
  return channel;
}

}  // namespace kx_devices::mass_flow::meter
