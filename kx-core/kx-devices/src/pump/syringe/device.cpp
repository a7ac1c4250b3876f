/*
 * Turns each syringe channel's live values into one stream sample. It also instantiates the shared
 * channelled device for the syringe traits here, so other units, which see that template only as
 * extern, link against this single copy.
 */
#include "kx-core/kx-devices/src/pump/syringe/device.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"

template class kx_devices::Channelled<kx_devices::pump::syringe::Traits>;

namespace kx_devices::pump::syringe {

// The recording state is passed by non-const reference, so record_value can keep per-field state
// across calls. A channel's Recordable must therefore persist between samples. The plunger target
// has no recordable and is never sampled.
Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.status = record_value(recorded.status, live.status, now);
  channel.mode = record_value(recorded.mode, live.mode, now);
  channel.ul_min = record_value(recorded.ul_min, live.ul_min, now);
  channel.finite_value = record_value(recorded.finite_value, live.finite_value, now);
  channel.finite_ul_target = record_value(recorded.finite_ul_target, live.finite_ul_target, now);
  channel.finite_ul_infused = record_value(recorded.finite_ul_infused, live.finite_ul_infused, now);
  channel.finite_ul_withdrawn = record_value(recorded.finite_ul_withdrawn, live.finite_ul_withdrawn, now);
  channel.position = record_value(recorded.position, live.position, now);
  channel.valve_position = record_value(recorded.valve_position, live.valve_position, now);
  channel.plunger_mode = record_value(recorded.plunger_mode, live.plunger_mode, now);
  // The stream has no slot for "fu"; its recording state is left as it is.
  return channel;
}

}  // namespace kx_devices::pump::syringe
