/*
 * Builds the shared channelled operations for the test device, and records a channel by passing
 * its live value and rate, each with its own history, through record_value at the same timestamp.
 */
#include "kx-core/kx-devices/src/test_device/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<kx_devices::test_device::Traits>;

namespace kx_devices::test_device {

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.v = record_value(recorded.value, live.value, now);
  channel.r = record_value(recorded.roc, live.roc, now);
  return channel;
}

}  // namespace kx_devices::test_device
