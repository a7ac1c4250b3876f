/*
 * Instantiates Channelled for the peristaltic Traits once, here, matching the header's extern
 * template. It also defines how one channel's live values become a stream entry.
 */
#include "kx-core/kx-devices/src/pump/peristaltic/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<kx_devices::pump::peristaltic::Traits>;

namespace kx_devices::pump::peristaltic {

// All four recordable fields are recorded with the same now. ml_target has no recordable and stays
// out of the stream.
Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.ml_done = record_value(recorded.ml_done, live.ml_done, now);
  channel.ml_min = record_value(recorded.ml_min, live.ml_min, now);
  channel.status = record_value(recorded.status, live.status, now);
  channel.mode = record_value(recorded.mode, live.mode, now);
  return channel;
}

}  // namespace kx_devices::pump::peristaltic
