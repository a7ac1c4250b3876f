#pragma once
// The pressure transducer: one pressure in torr per channel, simulated or a SciLog sensor.
// This folder holds its records and the operations every channelled kind shares; what the kind
// does with actions, frames and ticks comes with its model.

#include <cstdint>

#include "kx-core/kx-devices/src/lib/channelled.h"
#include "kx-core/kx-devices/src/pressure/transducer/records.h"
#include "kx-core/kx-types/recordable/stream.h"

namespace kx_devices::pressure::transducer {

struct Traits {
  static constexpr common::device::kinds::Type type = common::device::kinds::Type::PressureTransducer;
  static constexpr std::string_view debug_name = "PressureTransducer";
  using Live = transducer::Live;
  using Static = transducer::Static;
  using Recordable = recordable::Recordable;
  using Emulated = transducer::Emulated;
  using Config = transducer::Config;
  using Cache = StopFlag;
  using Stream = kx_types::recordable::types::pressure::transducer::Stream;
  static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
};

class PressureTransducer final : public Channelled<Traits> {};

}  // namespace kx_devices::pressure::transducer

extern template class kx_devices::Channelled<kx_devices::pressure::transducer::Traits>;
